// Linked only into a test build of the service ("updater-recorded"), whose
// link wraps pwrite, fdatasync and sync_file_range: records every such call on the fallback
// partition, with the bytes it wrote and its result, so that a test can
// replay every cut point of a real update; and fails chosen calls with EIO
// without making them.
//
//   UPDATER_RECORD_PARTITION=PATH   the partition (calls on other files pass)
//   UPDATER_RECORD_LOG=PATH         where the calls are appended
//   UPDATER_RECORD_FAIL=RULE,...    RULE is CALL:WHAT:COUNT: CALL is pwrite,
//       fdatasync or syncrange, WHAT is header (a write smaller than a block,
//       or the data sync after one) or blockN (block N's write, the data sync
//       after it, or a range sync of block N); the next COUNT matching calls
//       fail. The rules act one
//       after the other: each once the one before it is used up.
//
// A log entry is a RecordedCall, then for a write the bytes that it wrote.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "partition_call_record.h"

namespace {

struct FailRule {
  RecordedCall::Kind kind;
  int64_t block;  // -1: the header
  int count;
};

struct Recorder {
  std::mutex lock;
  std::string partition;
  int log = -1;
  std::vector<FailRule> rules;
  int64_t last_written_block = -2;  // what the next data sync makes durable
};

Recorder& TheRecorder() {
  static Recorder* recorder = [] {
    auto* r = new Recorder;  // never destroyed: calls may come while the process exits
    if (const char* path = std::getenv("UPDATER_RECORD_PARTITION")) r->partition = path;
    if (const char* path = std::getenv("UPDATER_RECORD_LOG"))
      r->log = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (const char* rules = std::getenv("UPDATER_RECORD_FAIL")) {
      std::string text = rules;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        char call[16] = {}, what[16] = {};
        int count = 0;
        const std::string rule = text.substr(at, end - at);
        if (std::sscanf(rule.c_str(), "%15[a-z]:%15[a-z0-9]:%d", call, what, &count) == 3) {
          const RecordedCall::Kind kind = std::strcmp(call, "fdatasync") == 0   ? RecordedCall::kDataSync
                                          : std::strcmp(call, "syncrange") == 0 ? RecordedCall::kRangeSync
                                                                                : RecordedCall::kWrite;
          FailRule parsed{kind,
                          std::strcmp(what, "header") == 0 ? -1 : std::atoll(what + 5), count};
          r->rules.push_back(parsed);
        } else {
          std::fprintf(stderr, "UPDATER_RECORD_FAIL: cannot read '%s'\n", rule.c_str());
        }
        at = end + 1;
      }
    }
    return r;
  }();
  return *recorder;
}

bool IsPartition(const Recorder& r, int fd) {
  struct stat of_fd {}, of_path {};
  return !r.partition.empty() && ::fstat(fd, &of_fd) == 0 && ::stat(r.partition.c_str(), &of_path) == 0 &&
         of_fd.st_dev == of_path.st_dev && of_fd.st_ino == of_path.st_ino;
}

bool ShouldFail(Recorder& r, RecordedCall::Kind kind, int64_t block) {
  for (FailRule& rule : r.rules) {
    if (rule.count == 0) continue;
    if (rule.kind != kind || rule.block != block) return false;  // the rule in force waits for its call
    --rule.count;
    return true;
  }
  return false;
}

void Log(const Recorder& r, const RecordedCall& call, const void* data) {
  if (r.log < 0) return;
  (void)!::write(r.log, &call, sizeof call);
  if (data && call.size > 0) (void)!::write(r.log, data, call.size);
}

template <typename RealWrite>
ssize_t RecordWrite(int fd, const void* data, size_t size, int64_t offset, RealWrite real) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!IsPartition(r, fd)) return real();
  const int64_t block = size < kRecordedBlockSize ? -1 : offset / int64_t{kRecordedBlockSize};
  r.last_written_block = block;
  ssize_t result = -1;
  int error = EIO;
  if (!ShouldFail(r, RecordedCall::kWrite, block)) {
    result = real();
    error = errno;
  }
  const RecordedCall call{RecordedCall::kWrite, result > 0 ? static_cast<uint32_t>(result) : 0u,
                          static_cast<uint64_t>(offset), result >= 0 ? 1u : 0u, 0u};
  Log(r, call, data);
  errno = error;
  return result;
}

}  // namespace

// Both names: a 32-bit build with 64-bit file offsets calls pwrite64 only.
extern "C" {

ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
ssize_t __real_pwrite64(int fd, const void* data, size_t size, off64_t offset);
int __real_fdatasync(int fd);
int __real_sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags);

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
  return RecordWrite(fd, data, size, offset, [&] { return __real_pwrite(fd, data, size, offset); });
}

ssize_t __wrap_pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  return RecordWrite(fd, data, size, offset, [&] { return __real_pwrite64(fd, data, size, offset); });
}

int __wrap_fdatasync(int fd) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!IsPartition(r, fd)) return __real_fdatasync(fd);
  int result = -1;
  int error = EIO;
  if (!ShouldFail(r, RecordedCall::kDataSync, r.last_written_block)) {
    result = __real_fdatasync(fd);
    error = errno;
  }
  Log(r, RecordedCall{RecordedCall::kDataSync, 0, 0, result == 0 ? 1u : 0u, 0u}, nullptr);
  errno = error;
  return result;
}

int __wrap_sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!IsPartition(r, fd)) return __real_sync_file_range(fd, offset, size, flags);
  int result = -1;
  int error = EIO;
  if (!ShouldFail(r, RecordedCall::kRangeSync, offset / int64_t{kRecordedBlockSize})) {
    result = __real_sync_file_range(fd, offset, size, flags);
    error = errno;
  }
  Log(r,
      RecordedCall{RecordedCall::kRangeSync, static_cast<uint32_t>(size), static_cast<uint64_t>(offset),
                   result == 0 ? 1u : 0u, flags},
      nullptr);
  errno = error;
  return result;
}

}  // extern "C"
