#pragma once
// Partition writer: writes a new firmware image into the fallback partition
// one 64 KiB block at a time, verifies the whole partition against the CRC-64
// in the image header, and only then makes it the boot choice by stamping a
// boot sequence number one above the running firmware's. The partitions are
// named on the kernel command line by "fallback=" and "header=". Runs on the
// update worker, one call at a time.
//
// The bootloader boots the partition whose block 0 carries a valid header
// with the newer boot sequence number. So until the stamp, block 0 on the
// medium never holds such a header: the image's block 0 is kept in memory,
// and the medium gets it with the magic cleared and the running firmware's
// own sequence number. The stamp is one write of the real block 0, made
// after the whole partition verified in this session; a torn stamp leaves
// either the old, neutral header or the stamped one over the same bytes.
//
// Before any other write of the process, after any failed write, data sync
// or close, and after a stamp, a small write of neutral boot fields, made
// durable, comes first: block 0 of the medium is then never bootable while
// any other byte of the partition changes.
//
// The blocks of a session go out on one descriptor: each block's write-back
// is started as it is written, and waited for once two blocks are written
// after it, so that the cache holds few dirty blocks; the one data sync of
// the session comes at its finalisation, before the verification reads the
// medium. Until the stamp nothing written can be booted, so a power cut
// before that sync loses only an image that was never taken.
//
// A session begins with the first block written after the start or after
// the previous finalisation; it can be finalised only once block 0 and every
// block below the last one have been written in it.

#include <sys/types.h>

#include <bitset>
#include <cstdint>
#include <string>

#include "core/unique_fd.h"
#include "device_paths.h"
#include "update/firmware_header.h"
#include "update/page_buffer.h"

class PartitionDigest;

inline constexpr uint32_t kBlockSize = 65536;
inline constexpr uint32_t kPartitionSizeLimit = 0xe30000;  // 227 blocks
inline constexpr uint32_t kPartitionBlocks = kPartitionSizeLimit / kBlockSize;

class Updater {
 public:
  // Reads "fallback=" from the command line file once; always succeeds (a
  // missing value leaves the writer without a partition, and every write and
  // verify then fails with its log line).
  explicit Updater(const char* cmdline_path = device_paths::kKernelCmdline);
  ~Updater();

  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Writes 65536 bytes at index × 65536 of the existing partition (never
  // creating it) and starts their write-back, with one retry. Block 0 goes to
  // the medium neutralised and is kept for the stamp. False when the
  // partition is not defined, the block lies beyond 0xe30000 bytes, both
  // attempts fail, or the write-back of the block written two before failed
  // (that block then counts as not written).
  bool reflashBlock64k(const uint8_t* data, uint32_t index);
  // Ends the session that last_index closes: true when block 0 and every
  // block below last_index were written in it, all of them are durable (the
  // session's one data sync), and the running firmware's boot sequence
  // number could be read; the stamp is then prepared in memory.
  bool finalizeUpdate(uint32_t last_index);
  // True when the CRC-64 of the image's block 0 (bytes 32..47 as 0xFF)
  // followed by the rest of the partition as read back from the medium
  // equals the checksum in the image header. Needs a finalised session.
  // A digest, when given, is fed the same bytes in the same pass. The blocks
  // of a session sent in order were read back as their write-back ended;
  // only the rest is read here.
  bool verifyPartition(PartitionDigest* digest = nullptr);
  // Ends a verified session without the commit: the image was refused.
  void AbandonUpdate() { EndSession(); }
  // The one write that makes the partition the boot choice: the stamped
  // block 0, made durable and read back. Needs a verified session; on any
  // failure block 0 is neutralised again.
  bool commitUpdate();
  // Gives the two block buffers back to the system unless a session holds
  // the image's block 0 (received, finalised or verified): called after an
  // update's last block, so that an idle service keeps none. The next
  // block takes them again.
  void ReleaseBuffers();
  // True while the block buffers are mapped.
  bool HoldsBuffers() const { return image_block0_ || scratch_; }

  const char* FallbackPath() const { return fallback_path_; }

 private:
  enum class Stage { kReceiving, kFinalised, kVerified };
  struct FailedCall;

  bool FallbackDefined() const;
  bool WriteBlock(const uint8_t* data, uint32_t index, bool stamp);
  bool WriteBlockOnce(const uint8_t* data, uint32_t index, bool stamp, FailedCall* failed);
  bool NeutraliseBootHeader(int partition, FailedCall* failed);
  bool OpenSession(FailedCall* failed);
  bool BoundWriteBack(uint32_t index);
  bool MakeSessionDurable(uint32_t last_index);
  void StartFold();
  void FoldWrittenBack(uint32_t index);
  void FoldRequestedBefore(uint32_t end);
  void LogFailedCall(uint32_t index, uint32_t offset, const FailedCall& failed) const;
  bool ReadRunningSequence(uint32_t* sequence) const;
  bool StampReadsBack();
  bool EnsureBuffers();
  void EndSession();

  const char* fallback_key_ = "fallback=";
  const char* header_key_ = "header=";
  int32_t verify_read_size_ = 4096;
  int32_t burn_attempts_ = 2;
  char fallback_path_[256] = {};
  std::string cmdline_path_;
  VersionString current_version_{};

  // Known from this writer's own successful calls only: block 0's boot
  // fields on the medium are neutral and durable. Any failed write, data
  // sync or close, and every stamp, takes it away.
  bool header_neutral_ = false;
  // The file that knowledge is about; another one in its place knows nothing.
  dev_t neutral_device_ = 0;
  ino_t neutral_inode_ = 0;

  // The session's descriptor, and the blocks whose write-back was started
  // on it and not yet waited for, oldest first.
  UniqueFd session_;
  uint32_t in_flight_[2] = {};
  uint32_t in_flight_count_ = 0;
  // The verification folded into the transfer: the CRC-64 state over the
  // partition's blocks below fold_next_, block 0 as kept and the others as
  // read back from the medium once their write-back ended. Valid only while
  // the session's blocks come in order, each once, and read back whole.
  bool fold_valid_ = false;
  uint32_t fold_next_ = 0;
  uint32_t fold_requested_ = 0;  // blocks below it have their read-back started
  uint32_t fold_expected_ = 0;  // the index an in-order session writes next
  uint64_t fold_state_ = 0;

  // False on a medium that takes no ranges (a character device): its blocks
  // are then made durable one by one.
  bool ranges_ = true;

  // The session.
  Stage stage_ = Stage::kReceiving;
  bool block0_held_ = false;
  std::bitset<kPartitionBlocks> written_;
  PageBuffer image_block0_;  // the image's own block 0
  PageBuffer scratch_;       // neutral block 0, reads
};
