#pragma once
// Fault seams on the fallback partition, for test programs only. A program
// that links partition_fault_seams has its pwrite, pwrite64, fdatasync,
// sync_file_range and close wrapped at link time; once hooks are installed,
// the steps of an update are read off the writer's calls on the partition:
//
//   block N written  the successful start of block N's write-back
//                    (sync_file_range of its 65536 bytes at N × 65536), or
//                    where none is started, the successful fdatasync after
//                    its write; a data sync after several block writes
//                    completes each of them, in order. Block N's data-sync
//                    failure is injected at the first of the two
//   verified         just before the stamp's write, once a session: a block
//                    0 that carries the firmware magic, over a block 0 made
//                    durable since the last stamp (the transfer's block 0
//                    reaches the medium without it)
//   stamped          the successful fdatasync after the stamp's write
//
// The small writes of boot fields, their data syncs, reads and every call
// on another file pass untouched.

#include <cstdint>

enum class UpdateStep : uint8_t {
  kBlockWritten,  // a block is on the medium (index: the block)
  kVerified,      // the whole partition verified; the stamp is not written yet
  kStamped,       // the stamp is on the medium; the status is not published yet
};

enum class UpdateCall : uint8_t {
  kWrite,     // a block's write (the stamp's: block 0)
  kDataSync,  // making it durable
  kClose,     // closing the descriptor that wrote it (a late write error)
};

struct UpdateFaultHooks {
  // Called on the writer's thread, outside the seams' lock: it may block.
  void (*reached)(UpdateStep step, uint32_t index);
  // The errno that the call is to fail with, or 0 to make it for real. A
  // failed write or data sync is not made; a failed close still closes.
  int (*failure)(UpdateCall call, uint32_t index);
};

// Watches the partition at path (compared by device and inode, so a file
// put in its place is another file) with the hooks; null hooks: none.
void InstallPartitionFaultHooks(const char* partition, const UpdateFaultHooks* hooks);
