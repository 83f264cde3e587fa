#pragma once
// The device data block that another service publishes in the segment
// "DeviceDataAvailability": 97 bytes, of which the service reads three fields.

#include <cstddef>
#include <cstdint>

struct DeviceData {
  uint8_t unused_head[12];
  char serial_text[31];   // zero-terminated
  uint8_t mac[6];         // in transmission order
  char serial_code[16];   // 16 characters, not zero-terminated
  uint8_t unused_tail[32];
};
static_assert(sizeof(DeviceData) == 97, "the device data block is 97 bytes");
static_assert(offsetof(DeviceData, serial_text) == 12, "serial text at 12");
static_assert(offsetof(DeviceData, mac) == 43, "MAC address at 43");
static_assert(offsetof(DeviceData, serial_code) == 49, "serial code at 49");
static_assert(offsetof(DeviceData, unused_tail) == 65, "tail at 65");
