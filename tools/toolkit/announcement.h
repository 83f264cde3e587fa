#pragma once
// The bytes that the device's other services put into the two readiness
// segments. Used by the simulator and the tests that play those services.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/device_data.h"

// The system segment: the marker and its zero byte (or zeros without the
// marker), cut or zero-padded to `size` bytes.
std::vector<uint8_t> SystemAnnouncement(bool with_marker, size_t size);
// The device data segment: the device data, then the marker and its zero
// byte (or zeros), cut or zero-padded to `size` bytes.
std::vector<uint8_t> DeviceDataAnnouncement(const DeviceData& data, bool with_marker, size_t size);
