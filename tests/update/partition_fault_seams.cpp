#include "partition_fault_seams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "update/firmware_header.h"
#include "update/updater.h"

namespace {

constexpr uint32_t kStamp = UINT32_MAX;  // in the unsynced list: the stamp, not a block

struct Seams {
  std::atomic<bool> armed{false};
  std::mutex lock;
  std::string partition;
  const UpdateFaultHooks* hooks = nullptr;
  // Per descriptor: written since its last data sync, and of those the
  // blocks whose write-back start was told already.
  std::map<int, std::vector<uint32_t>> unsynced;
  std::map<int, std::vector<uint32_t>> told;
  std::map<int, uint32_t> last_block;   // per descriptor: the last block it wrote
  bool verified_told = false;           // reset by every block write of a session
  bool block0_synced = false;           // since the last stamp: the stamp writes block 0 over it
};

Seams& TheSeams() {
  static Seams* seams = new Seams;  // never destroyed: calls may come while the process exits
  return *seams;
}

// The hooks when fd is the watched partition, else null.
const UpdateFaultHooks* HooksFor(Seams& s, int fd) {
  if (!s.armed.load()) return nullptr;
  std::string partition;
  const UpdateFaultHooks* hooks = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    partition = s.partition;
    hooks = s.hooks;
  }
  struct stat of_fd {}, of_path {};
  if (!hooks || ::fstat(fd, &of_fd) != 0 || ::stat(partition.c_str(), &of_path) != 0) return nullptr;
  return of_fd.st_dev == of_path.st_dev && of_fd.st_ino == of_path.st_ino ? hooks : nullptr;
}

int Injected(const UpdateFaultHooks* hooks, UpdateCall call, uint32_t index) {
  return hooks->failure ? hooks->failure(call, index) : 0;
}

void Reached(const UpdateFaultHooks* hooks, UpdateStep step, uint32_t index) {
  if (hooks->reached) hooks->reached(step, index);
}

template <typename RealWrite>
ssize_t SeamWrite(int fd, const void* data, size_t size, int64_t offset, RealWrite real) {
  Seams& s = TheSeams();
  const UpdateFaultHooks* hooks = HooksFor(s, fd);
  if (!hooks || size != kBlockSize || offset < 0 || offset % kBlockSize != 0) return real();
  const uint32_t index = static_cast<uint32_t>(offset / kBlockSize);
  const bool magic = index == 0 && FirmwareHeaderFromBytes(static_cast<const uint8_t*>(data)).magic == kFirmwareMagic;
  bool stamp = false, tell_verified = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // A writer that let the magic into the transfer's block 0 is seen
    // writing block 0, and a test sees it bootable there.
    stamp = magic && s.block0_synced;
    tell_verified = stamp && !s.verified_told;
    s.verified_told = stamp;
  }
  if (tell_verified) Reached(hooks, UpdateStep::kVerified, 0);
  if (const int injected = Injected(hooks, UpdateCall::kWrite, index)) {
    errno = injected;
    return -1;
  }
  const ssize_t result = real();
  const int error = errno;
  if (result == static_cast<ssize_t>(size)) {
    std::lock_guard<std::mutex> guard(s.lock);
    s.unsynced[fd].push_back(stamp ? kStamp : index);
    std::vector<uint32_t>& told = s.told[fd];
    if (!stamp) told.erase(std::remove(told.begin(), told.end(), index), told.end());  // to be told anew
    s.last_block[fd] = index;
  }
  errno = error;
  return result;
}

}  // namespace

void InstallPartitionFaultHooks(const char* partition, const UpdateFaultHooks* hooks) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> guard(s.lock);
  s.partition = partition ? partition : "";
  s.hooks = hooks;
  s.unsynced.clear();
  s.told.clear();
  s.last_block.clear();
  s.verified_told = false;
  s.block0_synced = false;
  s.armed.store(hooks != nullptr && partition != nullptr);
}

// Both names: a 32-bit build with 64-bit file offsets calls pwrite64 only.
extern "C" {

ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
ssize_t __real_pwrite64(int fd, const void* data, size_t size, off64_t offset);
int __real_fdatasync(int fd);
int __real_close(int fd);
int __real_sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags);

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
  return SeamWrite(fd, data, size, offset, [&] { return __real_pwrite(fd, data, size, offset); });
}

ssize_t __wrap_pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  return SeamWrite(fd, data, size, offset, [&] { return __real_pwrite64(fd, data, size, offset); });
}

int __wrap_fdatasync(int fd) {
  Seams& s = TheSeams();
  const UpdateFaultHooks* hooks = HooksFor(s, fd);
  if (!hooks) return __real_fdatasync(fd);
  std::vector<uint32_t> unsynced, told;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    unsynced.swap(s.unsynced[fd]);  // after a failed sync the writer writes again
    told.swap(s.told[fd]);
  }
  for (uint32_t written : unsynced) {
    if (const int injected = Injected(hooks, UpdateCall::kDataSync, written == kStamp ? 0 : written)) {
      errno = injected;
      return -1;
    }
  }
  if (__real_fdatasync(fd) != 0) return -1;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (uint32_t written : unsynced) s.block0_synced = written == 0 || (written != kStamp && s.block0_synced);
  }
  for (uint32_t written : unsynced) {
    if (written != kStamp && std::find(told.begin(), told.end(), written) != told.end()) continue;
    Reached(hooks, written == kStamp ? UpdateStep::kStamped : UpdateStep::kBlockWritten, written == kStamp ? 0 : written);
  }
  return 0;
}

// A block's write-back started: the block is written as far as the worker
// goes (the session's data sync makes it durable later). Its data-sync
// failure is injected here first. Waits for a range pass untouched.
int __wrap_sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  Seams& s = TheSeams();
  const UpdateFaultHooks* hooks = HooksFor(s, fd);
  if (!hooks || flags != SYNC_FILE_RANGE_WRITE || size != kBlockSize || offset < 0 || offset % kBlockSize != 0)
    return __real_sync_file_range(fd, offset, size, flags);
  const uint32_t index = static_cast<uint32_t>(offset / kBlockSize);
  bool pending = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    const std::vector<uint32_t>& unsynced = s.unsynced[fd];
    const std::vector<uint32_t>& told = s.told[fd];
    pending = std::find(unsynced.begin(), unsynced.end(), index) != unsynced.end() &&
              std::find(told.begin(), told.end(), index) == told.end();
  }
  if (!pending) return __real_sync_file_range(fd, offset, size, flags);
  if (const int injected = Injected(hooks, UpdateCall::kDataSync, index)) {
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<uint32_t>& unsynced = s.unsynced[fd];
    unsynced.erase(std::remove(unsynced.begin(), unsynced.end(), index), unsynced.end());
    errno = injected;
    return -1;
  }
  if (__real_sync_file_range(fd, offset, size, flags) != 0) return -1;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.told[fd].push_back(index);
  }
  Reached(hooks, UpdateStep::kBlockWritten, index);
  return 0;
}

int __wrap_close(int fd) {
  Seams& s = TheSeams();
  const UpdateFaultHooks* hooks = HooksFor(s, fd);
  bool wrote = false;
  uint32_t index = 0;
  if (s.armed.load()) {
    // What the descriptor wrote goes with it: the number may come back for another file.
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = s.last_block.find(fd);
    if (found != s.last_block.end()) {
      wrote = true;
      index = found->second;
      s.last_block.erase(found);
    }
    s.unsynced.erase(fd);
    s.told.erase(fd);
  }
  if (!hooks) return __real_close(fd);
  const int injected = wrote ? Injected(hooks, UpdateCall::kClose, index) : 0;
  const int result = __real_close(fd);
  if (injected == 0) return result;
  errno = injected;
  return -1;
}

}  // extern "C"
