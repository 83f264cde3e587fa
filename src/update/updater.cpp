#include "update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/unique_fd.h"
#include "diagnostics/log.h"
#include "update/crc.h"
#include "update/firmware_header.h"

namespace {

constexpr size_t kMinFallbackPathLength = 3;
constexpr size_t kCmdlinePathSize = 128;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

using Block = std::unique_ptr<uint8_t[]>;

// A 64 KiB buffer, or null when memory runs out (reported as a failure).
Block NewBlock() { return Block(new (std::nothrow) uint8_t[kBlockSize]); }

// The first 65536 bytes of a partition; false when fewer come.
bool ReadFirstBlock(const char* path, uint8_t* block) {
  File file(std::fopen(path, "rb"));
  if (!file) return false;
  return std::fread(block, 1, kBlockSize, file.get()) == kBlockSize;
}

}  // namespace

Updater::Updater(const char* cmdline_path) : cmdline_path_(cmdline_path ? cmdline_path : "") {
  if (ReadKernelCmdlineValueFrom(cmdline_path_.c_str(), fallback_key_, fallback_path_, sizeof fallback_path_)) {
    LogMessage(kLogInfo, "Updater::Updater. Selected fallback: '%s'", fallback_path_);
  } else {
    fallback_path_[0] = '\0';
    LogMessage(kLogError, "Can't find burn partition in cmdline!");
  }
}

bool Updater::FallbackDefined() const { return std::strlen(fallback_path_) >= kMinFallbackPathLength; }

// The partition is a device node on the target, but a regular file in tests
// and on the simulated device: it is opened without truncation so that the
// blocks already written stay.
bool Updater::WriteBlockOnce(const uint8_t* data, uint32_t offset) const {
  UniqueFd partition(::open(fallback_path_, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (partition.get() < 0) return false;
  if (::lseek(partition.get(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return false;
  const ssize_t written = ::write(partition.get(), data, kBlockSize);
  partition.Close();
  ::sync();
  return written == static_cast<ssize_t>(kBlockSize);
}

bool Updater::reflashBlock64k(const uint8_t* data, uint32_t index) {
  if (!FallbackDefined()) {
    LogMessage(kLogError, "Updater::reflashBlock64k. Fallback partition not defined!");
    return false;
  }
  const uint64_t offset = uint64_t{index} * kBlockSize;
  if (offset + kBlockSize > kPartitionSizeLimit) {
    LogMessage(kLogError, "Out of range!!! partition size = %u, write offset = %u", kPartitionSizeLimit,
               static_cast<unsigned>(offset));
    return false;
  }
  for (int32_t attempt = 1; attempt <= burn_attempts_; ++attempt) {
    if (WriteBlockOnce(data, static_cast<uint32_t>(offset))) {
      LogMessage(kLogInfo, "Updater:burn offset:%d, size:%d", static_cast<int>(offset), static_cast<int>(kBlockSize));
      return true;
    }
    if (attempt < burn_attempts_) LogMessage(kLogError, "Error on burn, retry...");
  }
  LogMessage(kLogError, "Burn failed!!!");
  return false;
}

bool Updater::finalizeUpdate() {
  char header_path[kCmdlinePathSize];
  if (!ReadKernelCmdlineValueFrom(cmdline_path_.c_str(), header_key_, header_path, sizeof header_path)) {
    LogMessage(kLogError, "Can't find current header in cmdline!");
    return false;
  }
  Block block = NewBlock();
  if (!block || !ReadFirstBlock(header_path, block.get())) return false;
  uint32_t running_sequence;
  std::memcpy(&running_sequence, block.get() + kBootSequenceOffset, sizeof running_sequence);

  char fallback_path[kCmdlinePathSize];
  if (!ReadKernelCmdlineValueFrom(cmdline_path_.c_str(), fallback_key_, fallback_path, sizeof fallback_path)) {
    LogMessage(kLogError, "Can't find burn partition in cmdline!");
    return false;
  }
  if (!ReadFirstBlock(fallback_path, block.get())) return false;
  const uint32_t new_sequence = running_sequence + 1u;  // wraps to 0 after 0xFFFFFFFF
  std::memcpy(block.get() + kBootSequenceOffset, &new_sequence, sizeof new_sequence);
  return reflashBlock64k(block.get(), 0);
}

bool Updater::verifyPartition() {
  if (!FallbackDefined()) {
    LogMessage(kLogError, "Updater::verifyPartition. Fallback partition not defined!");
    return false;
  }
  File file(std::fopen(fallback_path_, "rb"));
  if (!file) return false;
  // The pieces stay 4096 bytes; the larger stdio buffer only saves system calls.
  std::setvbuf(file.get(), nullptr, _IOFBF, kBlockSize);
  Block block = NewBlock();
  if (!block) return false;
  const size_t first = std::fread(block.get(), 1, kBlockSize, file.get());
  if (first < static_cast<size_t>(verify_read_size_)) return false;

  const FirmwareHeader header = FirmwareHeaderFromBytes(block.get());
  const uint64_t expected = header.ImageChecksum();
  std::memset(block.get() + kChecksumAreaOffset, 0xFF, kChecksumAreaSize);

  uint64_t state = Crc64Update(block.get(), first, 0);
  for (;;) {
    const size_t piece = std::fread(block.get(), 1, static_cast<size_t>(verify_read_size_), file.get());
    if (piece == 0) break;
    state = Crc64Update(block.get(), piece, state);
  }
  file.reset();
  if (Crc64Final(state) != expected) return false;

  LogMessage(kLogInfo, "Update is ok!");
  // Two calls, two buffers: the current text is kept apart from VersionText's.
  const char* current = CurrentVersionText();
  LogMessage(kLogInfo, "Updater:current SW version: %s --> new SW version: %s", current, VersionText(header));
  return true;
}
