#pragma once
// Answers the 15-byte UDP discovery request "KORVANEX-DETECT" on port 43720
// with {"model":"OX-2050","serial":"<serial code>"}, on a thread of its own.
// The thread first waits for the device data (16 hyphens as serial when that
// wait is cancelled), then serves until a receive fails; it is never joined.

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint16_t kDiscoveryPort = 43720;

// The reply text for the serial code (`length` bytes, cut at a zero byte).
// The serial and the model are written as JSON strings: printable ASCII as it
// is, a quote or backslash after a backslash, every other byte as \u00XX. So a
// well-formed code is sent unchanged, and whatever another service put into
// the device data, the reply is one JSON object with two values.
std::string DiscoveryReply(const char* serial_code, size_t length);

// The thread body.
void RunDiscoveryResponder();
// Starts the body on a detached thread; false when the thread cannot start.
// The service calls it once, in main, when the service starts.
bool StartDiscoveryResponder();
