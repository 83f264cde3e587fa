#pragma once
// Partition writer: writes a new firmware image into the fallback partition
// one 64 KiB block at a time, gives it a boot sequence number one above the
// running firmware's, and verifies the whole partition against the CRC-64 in
// the image header. The partitions are named on the kernel command line by
// "fallback=" and "header=". Runs on the update worker, one call at a time.

#include <cstdint>
#include <string>

#include "device_paths.h"

inline constexpr uint32_t kBlockSize = 65536;
inline constexpr uint32_t kPartitionSizeLimit = 0xe30000;  // 227 blocks

class Updater {
 public:
  // Reads "fallback=" from the command line file once; always succeeds (a
  // missing value leaves the writer without a partition, and every write and
  // verify then fails with its log line).
  explicit Updater(const char* cmdline_path = device_paths::kKernelCmdline);

  // Writes 65536 bytes at index × 65536 (open, seek, write, close, sync), with
  // one retry. False when the partition is not defined, the block lies beyond
  // 0xe30000 bytes, or both attempts fail.
  bool reflashBlock64k(const uint8_t* data, uint32_t index);
  // Stamps the running firmware's boot sequence number plus one into block 0
  // of the written image.
  bool finalizeUpdate();
  // True when the CRC-64 of the whole partition, with header bytes 32..47 as
  // 0xFF, equals the checksum in the image header.
  bool verifyPartition();

  const char* FallbackPath() const { return fallback_path_; }

 private:
  bool FallbackDefined() const;
  bool WriteBlockOnce(const uint8_t* data, uint32_t offset) const;

  const char* fallback_key_ = "fallback=";
  const char* header_key_ = "header=";
  int32_t verify_read_size_ = 4096;
  int32_t burn_attempts_ = 2;
  char fallback_path_[256] = {};
  std::string cmdline_path_;
};
