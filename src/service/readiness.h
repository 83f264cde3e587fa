#pragma once
// Waiting for the other services' announcements, and reading the device data.
//
// Each wait polls every 200 ms without time limit, logs a progress line after
// every 21 failed attempts, and gives up only when the process is asked to
// stop (core/stop_request.h) or its own wait flag is cleared. The two waits
// have separate flags, so the main thread and the discovery thread may wait
// at the same time.

#include "core/device_data.h"

// True once "SystemAvailability" holds its marker; false when cancelled or
// when a stop is requested, before the wait or during it.
bool WaitForSystemReady();
// One attempt, no waiting: true when "DeviceDataAvailability" holds its
// marker. When the segment is there and large enough, the buffer receives its
// first 97 bytes even without the marker; otherwise it stays untouched.
bool ReadDeviceData(DeviceData* buffer);
// Like ReadDeviceData, repeated until it succeeds; false when cancelled or
// stopped, as above.
bool WaitForDeviceData(DeviceData* buffer);

// Async-signal-safe: clear one wait flag; the wait in progress returns false
// at its next test, at most about 200 ms later. A wait that begins afterwards
// sets its flag again, so this cancels one wait alone; stopping the process
// goes through the stop request, which no wait re-arms.
void CancelSystemReadyWait();
void CancelDeviceDataWait();
