#include "service/readiness.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/readiness_markers.h"
#include "core/stop_request.h"
#include "diagnostics/log.h"
#include "platform/ipc_shared_mem.h"

namespace {

constexpr useconds_t kAttemptInterval = 200000;  // microseconds
constexpr int kAttemptsPerProgressLine = 21;

static_assert(std::atomic<bool>::is_always_lock_free, "the wait flags may be cleared from signal context");
std::atomic<bool> g_system_wait{false};
std::atomic<bool> g_device_data_wait{false};

// The segment text equals the marker: its 32 characters and the zero byte.
// Compared with a bound, as the bytes come from another service.
bool HoldsMarker(const void* at, const char* marker) {
  return std::memcmp(at, marker, std::strlen(marker) + 1) == 0;
}

// Copies the segment's first `open_size` bytes when both its size and the
// copy hold that many, runs `use` on the copy and closes. False when any step
// fails. The size is tested again on the copy, because the announcing
// service may have shrunk the segment since it was measured.
template <typename Use>
bool WithSegment(const char* name, size_t open_size, Use use) {
  const auto needed = static_cast<int64_t>(open_size);
  int64_t size = GetSharedMemAllocSize(name);
  if (size < needed) return false;
  IpcSharedMemHandle handle = OpenIpcSharedMem(name, open_size);
  if (handle == nullptr) return false;
  const void* address = nullptr;
  bool ok = RetreiveIpcSharedMemAddress(handle, &address, &size) != 0 && size >= needed;
  if (ok) ok = use(static_cast<const unsigned char*>(address));
  CloseIpcSharedMem(&handle);
  return ok;
}

bool SystemAttempt() {
  return WithSegment(kSystemSegmentName, kSystemSegmentSize,
                     [](const unsigned char* bytes) { return HoldsMarker(bytes, kSystemMarker); });
}

bool DeviceDataAttempt(DeviceData* buffer) {
  return WithSegment(kDeviceDataSegmentName, kDeviceDataSegmentSize, [buffer](const unsigned char* bytes) {
    bool ready = HoldsMarker(bytes + kDeviceDataMarkerOffset, kDeviceDataMarker);
    std::memcpy(buffer, bytes, sizeof(DeviceData));
    return ready;
  });
}

// The wait goes on while neither a stop was requested nor its own flag was
// cleared. The stop request is tested too because the flag is set here, when
// the wait begins: a stop that came earlier would otherwise be lost.
template <typename Attempt>
bool WaitUntil(std::atomic<bool>& flag, const char* progress, Attempt attempt) {
  flag.store(true);
  const auto going_on = [&flag] { return !StopRequested() && flag.load(); };
  int counter = kAttemptsPerProgressLine;
  for (;;) {
    if (!going_on()) return false;
    if (attempt()) return going_on();
    usleep(kAttemptInterval);
    if (--counter == 0) {
      LogMessage(kLogInfo, "%s", progress);
      counter = kAttemptsPerProgressLine;
    }
  }
}

}  // namespace

bool WaitForSystemReady() { return WaitUntil(g_system_wait, "waiting for system ready", SystemAttempt); }

bool ReadDeviceData(DeviceData* buffer) { return DeviceDataAttempt(buffer); }

bool WaitForDeviceData(DeviceData* buffer) {
  return WaitUntil(g_device_data_wait, "waiting for device data ready",
                   [buffer] { return DeviceDataAttempt(buffer); });
}

void CancelSystemReadyWait() { g_system_wait.store(false); }
void CancelDeviceDataWait() { g_device_data_wait.store(false); }
