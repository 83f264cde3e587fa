#pragma once
// Waiting for the other services' announcements, and reading the device data.
//
// Each wait polls every 200 ms without time limit, logs a progress line after
// every 21 failed attempts, and gives up only when its wait flag is cleared by
// the stop-signal handler. The two waits have separate flags, so the main
// thread and the discovery thread may wait at the same time.

#include "core/device_data.h"

// True once "SystemAvailability" holds its marker; false when cancelled.
bool WaitForSystemReady();
// One attempt, no waiting: true when "DeviceDataAvailability" holds its
// marker. When the segment is there and large enough, the buffer receives its
// first 97 bytes even without the marker; otherwise it stays untouched.
bool ReadDeviceData(DeviceData* buffer);
// Like ReadDeviceData, repeated until it succeeds; false when cancelled.
bool WaitForDeviceData(DeviceData* buffer);

// Async-signal-safe: clear one wait flag; the wait returns false at its next
// test, at most about 200 ms later. A wait that begins afterwards sets its flag
// again.
void CancelSystemReadyWait();
void CancelDeviceDataWait();
