#pragma once
// Answers the 15-byte UDP discovery request "KORVANEX-DETECT" on port 43720
// with {"model":"OX-2050","serial":"<serial code>"}, on a thread of its own.
// The thread first waits for the device data (16 hyphens as serial when that
// wait is cancelled), then serves until a receive fails; it is never joined.

#include <cstdint>

inline constexpr uint16_t kDiscoveryPort = 43720;

// The thread body.
void RunDiscoveryResponder();
// Starts the body on a detached thread; false when the thread cannot start.
// The service calls it once, during static initialisation.
bool StartDiscoveryResponder();
