#pragma once
// One call on the partition as the recording build of the service logs it
// and the power-cut replay reads it.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kRecordedBlockSize = 65536;

struct RecordedCall {
  enum Kind : uint32_t { kWrite = 1, kDataSync = 2, kRangeSync = 3 };
  Kind kind;
  uint32_t size;    // a write: the bytes it wrote, which follow the entry; a range sync: its length
  uint64_t offset;  // a write: where; a range sync: its start
  uint32_t ok;      // 1 when the call succeeded
  uint32_t flags;  // a range sync: its SYNC_FILE_RANGE_* flags
};
static_assert(sizeof(RecordedCall) == 24, "log entry layout");
