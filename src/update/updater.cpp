#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/crc.h"
#include "core/file_io.h"
#include "core/little_endian.h"
#include "core/unique_fd.h"
#include "diagnostics/log.h"
#include "update/firmware_header.h"
#include "update/image_signature.h"

namespace {

constexpr size_t kMinFallbackPathLength = 3;
constexpr size_t kCmdlinePathSize = 128;
constexpr size_t kMagicOffset = offsetof(FirmwareHeader, magic);
// What a bootloader reads to choose: the magic and the boot sequence number.
constexpr size_t kBootFieldsEnd = kBootSequenceOffset + 4;

// A header no bootloader takes: no magic, and a sequence number that is not
// newer than the running firmware's.
void Neutralise(uint8_t* header, uint32_t running_sequence) {
  StoreLittle32(header + kMagicOffset, 0);
  StoreLittle32(header + kBootSequenceOffset, running_sequence);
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

Updater::~Updater() = default;

bool Updater::FallbackDefined() const { return std::strlen(fallback_path_) >= kMinFallbackPathLength; }

bool Updater::EnsureBuffers() { return image_block0_.Allocate(kBlockSize) && scratch_.Allocate(kBlockSize); }

void Updater::ReleaseBuffers() {
  if (stage_ != Stage::kReceiving || block0_held_) return;  // the session still needs block 0
  image_block0_.Release();
  scratch_.Release();
}

void Updater::EndSession() {
  stage_ = Stage::kReceiving;
  block0_held_ = false;
  written_.reset();
  fold_valid_ = false;
}

// A session's first block, block 0, starts the fold from the kept copy.
void Updater::StartFold() {
  in_flight_count_ = 0;  // an earlier session's: their read-back would come before this one's writes
  fold_valid_ = true;
  fold_state_ = Crc64OverImageStart(image_block0_.get(), kBlockSize);
  fold_next_ = 1;
  fold_requested_ = 1;
  fold_expected_ = 1;
}

// A block whose write-back ended is read back from the medium while the
// rest of the session goes on. This is before the session's data sync: the
// read sees what the kernel handed to the device (the device returns what
// it was given, from its own cache or from the flash), which is what the
// verification reads after the sync. That sync and its result still come
// before the stamp: a cached block that never reaches the flash fails it.
//
// The worker does not wait for the device's read: the block's clean pages
// are dropped and their read from the device started now, and the block is
// read (from what the device returned) and folded in once the next block's
// write-back has ended.
void Updater::FoldWrittenBack(uint32_t index) {
  if (!fold_valid_ || index == 0) return;  // block 0 is folded as kept
  if (index != fold_requested_ || !written_.test(index)) {
    fold_valid_ = false;
    return;
  }
  const off_t offset = static_cast<off_t>(uint64_t{index} * kBlockSize);
  // On the session's own descriptor: the file the blocks went to.
  (void)::posix_fadvise(session_.get(), offset, kBlockSize, POSIX_FADV_DONTNEED);
  (void)::posix_fadvise(session_.get(), offset, kBlockSize, POSIX_FADV_WILLNEED);
  ++fold_requested_;
  FoldRequestedBefore(index);
}

// Reads the requested blocks below end and folds them in, in order.
void Updater::FoldRequestedBefore(uint32_t end) {
  for (; fold_valid_ && fold_next_ < end; ++fold_next_) {
    const off_t offset = static_cast<off_t>(uint64_t{fold_next_} * kBlockSize);
    if (ReadAt(session_.get(), scratch_.get(), kBlockSize, offset) != static_cast<ssize_t>(kBlockSize)) {
      fold_valid_ = false;
      return;
    }
    fold_state_ = Crc64Update(scratch_.get(), kBlockSize, fold_state_);
  }
}

// The running firmware's boot sequence number, from block 0 of "header=";
// quiet: the callers log what they need.
bool Updater::ReadRunningSequence(uint32_t* sequence) const {
  char header_path[kCmdlinePathSize];
  if (!ReadKernelCmdlineValueFrom(cmdline_path_.c_str(), header_key_, header_path, sizeof header_path)) return false;
  uint8_t header[kBootFieldsEnd];  // not a block buffer: one may hold the block being written
  if (!ReadFileStart(header_path, header, sizeof header)) return false;
  *sequence = LoadLittle32(header + kBootSequenceOffset);
  return true;
}

// The call of a block write that failed, for the debug line: its name and
// its errno, or for a short write the bytes it took of how many.
struct Updater::FailedCall {
  const char* call = "";
  int error = 0;
  ssize_t written = -1;
  size_t wanted = 0;

  bool Fail(const char* name, int error_number = errno) {
    call = name;
    error = error_number;
    return false;
  }
  bool Write(ssize_t result, size_t size) {
    written = result >= 0 && static_cast<size_t>(result) < size ? result : -1;
    wanted = size;
    return result == static_cast<ssize_t>(size);
  }
};

// The small write that makes block 0 of the medium one no bootloader takes,
// made durable before anything else of the partition changes. It lies within
// the first sector, so a cut leaves either the header before it or the
// neutral one. Nothing is read back first: after a failed data sync the
// cache may show a header that the medium does not hold.
bool Updater::NeutraliseBootHeader(int partition, FailedCall* failed) {
  uint8_t header[kBootFieldsEnd] = {};
  uint32_t running = 0;
  (void)ReadRunningSequence(&running);  // unreadable: 0, with no magic never taken
  Neutralise(header, running);
  if (!failed->Write(::pwrite(partition, header, sizeof header, 0), sizeof header))
    return failed->Fail("pwrite of the boot header");
  if (::fdatasync(partition) != 0) return failed->Fail("fdatasync of the boot header");
  header_neutral_ = true;
  return true;
}

// The session's descriptor: opened once and kept while the path still
// names the file it holds, opened again when it names another (removed,
// replaced), so that the blocks reach what verification will read. What the
// writer knew of block 0 holds only for the file it was learnt on.
bool Updater::OpenSession(FailedCall* failed) {
  if (session_.ok()) {
    struct stat named {}, held {};
    if (::stat(fallback_path_, &named) == 0 && ::fstat(session_.get(), &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      return true;
    session_.Reset();
  }
  in_flight_count_ = 0;  // never waited for: the fold cannot take them
  fold_valid_ = false;
  ranges_ = true;
  session_.Reset(OpenMedium(fallback_path_, O_RDWR));  // read too: the fold reads the blocks back
  if (!session_.ok()) return failed->Fail("open");
  struct stat opened {};
  if (::fstat(session_.get(), &opened) != 0) return failed->Fail("fstat");
  if (opened.st_dev != neutral_device_ || opened.st_ino != neutral_inode_) header_neutral_ = false;
  neutral_device_ = opened.st_dev;
  neutral_inode_ = opened.st_ino;
  return true;
}

// One attempt: the existing partition (a device node on the target, a
// regular file on a simulated device: never created, never truncated), the
// block written in one call and its write-back started; the session's data
// sync makes it durable. Unless the writer's own calls made block 0's boot
// fields neutral and durable, they are made so first; a stamp takes that
// knowledge away as it starts, and is made durable on its own.
bool Updater::WriteBlockOnce(const uint8_t* data, uint32_t index, bool stamp, FailedCall* failed) {
  if (!OpenSession(failed)) return false;
  const int partition = session_.get();
  if (!header_neutral_ && !NeutraliseBootHeader(partition, failed)) return false;
  if (stamp) header_neutral_ = false;
  const off_t offset = static_cast<off_t>(uint64_t{index} * kBlockSize);
  if (!failed->Write(::pwrite(partition, data, kBlockSize, offset), kBlockSize)) return failed->Fail("pwrite");
  const bool by_range = ranges_ && !stamp;
  if (by_range) {
    if (::sync_file_range(partition, offset, kBlockSize, SYNC_FILE_RANGE_WRITE) == 0) return true;
    if (errno != ESPIPE && errno != EINVAL) return failed->Fail("sync_file_range");
    ranges_ = false;
  }
  if (::fdatasync(partition) != 0) return failed->Fail("fdatasync");
  if (!stamp) return true;
  in_flight_count_ = 0;
  return session_.Close() || failed->Fail("close");
}

// Keeps the dirty part of the cache to the blocks in hand: once two blocks
// were written after it, a block's write-back is waited for. An error it
// reports belongs to that block, which then counts as not written. The wait
// makes nothing durable (it flushes no device cache): the session's data
// sync does.
bool Updater::BoundWriteBack(uint32_t index) {
  if (!session_.ok() || !ranges_) {
    fold_valid_ = false;
    return true;
  }
  if (in_flight_count_ < 2) {
    in_flight_[in_flight_count_++] = index;
    return true;
  }
  const uint32_t oldest = in_flight_[0];
  in_flight_[0] = in_flight_[1];
  in_flight_[1] = index;
  const off_t offset = static_cast<off_t>(uint64_t{oldest} * kBlockSize);
  constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (::sync_file_range(session_.get(), offset, kBlockSize, kWait) == 0) {
    FoldWrittenBack(oldest);
    return true;
  }
  fold_valid_ = false;
  FailedCall failed;
  failed.Fail("sync_file_range wait");
  header_neutral_ = false;
  written_.reset(oldest);
  if (oldest == 0) block0_held_ = false;
  LogFailedCall(oldest, static_cast<uint32_t>(offset), failed);
  LogMessage(kLogError, "Burn failed!!!");
  return false;
}

// The session's one durability point: every block written on its
// descriptor reaches the medium, and the descriptor is closed.
bool Updater::MakeSessionDurable(uint32_t last_index) {
  FailedCall failed;
  bool durable = OpenSession(&failed);
  in_flight_count_ = 0;
  if (durable && ::fdatasync(session_.get()) != 0) durable = failed.Fail("fdatasync");
  if (durable) durable = session_.Close() || failed.Fail("close");
  if (durable) return true;
  session_.Reset();
  header_neutral_ = false;
  LogFailedCall(last_index, last_index * kBlockSize, failed);
  LogMessage(kLogError, "Burn failed!!!");
  return false;
}

bool Updater::WriteBlock(const uint8_t* data, uint32_t index, bool stamp) {
  const uint32_t offset = index * kBlockSize;
  for (int32_t attempt = 1; attempt <= burn_attempts_; ++attempt) {
    FailedCall failed;
    if (WriteBlockOnce(data, index, stamp, &failed)) {
      LogMessage(kLogInfo, "Updater:burn offset:%d, size:%d", static_cast<int>(offset), static_cast<int>(kBlockSize));
      return true;
    }
    // Whatever the failed call left on the medium, block 0 may no longer be
    // neutral there, whatever the cache says.
    header_neutral_ = false;
    LogFailedCall(index, offset, failed);
    if (attempt < burn_attempts_) LogMessage(kLogError, "Error on burn, retry...");
  }
  LogMessage(kLogError, "Burn failed!!!");
  return false;
}

// What a field engineer needs of a failed attempt, beside the lines above.
void Updater::LogFailedCall(uint32_t index, uint32_t offset, const FailedCall& failed) const {
  char reason[128];
  if (failed.written >= 0) {
    std::snprintf(reason, sizeof reason, "wrote %zd of %zu bytes", failed.written, failed.wanted);
  } else {
    char text[96];
    std::snprintf(reason, sizeof reason, "%s", strerror_r(failed.error, text, sizeof text));
  }
  LogMessage(kLogDebug, "Updater::reflashBlock64k. Block %u at offset %u: %s failed: %s", index, offset, failed.call,
             reason);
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
  if (!EnsureBuffers()) {
    LogMessage(kLogError, "Burn failed!!!");
    return false;
  }
  if (stage_ != Stage::kReceiving) EndSession();  // a finalisation left unfinished

  if (index != 0) {
    if (index != fold_expected_) fold_valid_ = false;
    if (!WriteBlock(data, index, /*stamp=*/false)) {
      written_.reset(index);
      fold_valid_ = false;
      return false;
    }
    ++fold_expected_;
    written_.set(index);
    return BoundWriteBack(index);
  }
  // Block 0 reaches the medium neutralised; the image's own stays here.
  const bool first = written_.none();
  block0_held_ = false;
  fold_valid_ = false;
  uint32_t running = 0;
  (void)ReadRunningSequence(&running);
  std::memcpy(scratch_.get(), data, kBlockSize);
  Neutralise(scratch_.get(), running);
  if (!WriteBlock(scratch_.get(), 0, /*stamp=*/false)) {
    written_.reset(0);
    return false;
  }
  std::memcpy(image_block0_.get(), data, kBlockSize);
  block0_held_ = true;
  written_.set(0);
  if (first) StartFold();
  return BoundWriteBack(0);
}

bool Updater::finalizeUpdate(uint32_t last_index) {
  const Stage stage = stage_;
  const bool block0 = block0_held_;
  const std::bitset<kPartitionBlocks> written = written_;
  const bool folded = fold_valid_ && fold_expected_ == last_index + 1;
  EndSession();  // whatever comes of it, the next image needs a new block 0

  uint32_t missing = last_index;
  if (stage == Stage::kReceiving && block0 && last_index < kPartitionBlocks) {
    missing = 0;
    while (missing <= last_index && written.test(missing)) ++missing;
  }
  if (!block0 || missing <= last_index) {
    LogMessage(kLogError, "Updater::finalizeUpdate. Incomplete image: block %u was not written since the last update",
               block0 ? missing : 0u);
    return false;
  }
  fold_valid_ = folded;  // a descriptor opened again for the sync takes it away
  const bool durable = MakeSessionDurable(last_index);
  const bool still_folded = fold_valid_;
  fold_valid_ = false;
  if (!durable) return false;

  char header_path[kCmdlinePathSize];
  if (!ReadKernelCmdlineValueFrom(cmdline_path_.c_str(), header_key_, header_path, sizeof header_path)) {
    LogMessage(kLogError, "Can't find current header in cmdline!");
    return false;
  }
  if (!ReadFileStart(header_path, scratch_.get(), kBlockSize)) return false;
  const uint32_t running_sequence = LoadLittle32(scratch_.get() + kBootSequenceOffset);

  char fallback_path[kCmdlinePathSize];
  if (!ReadKernelCmdlineValueFrom(cmdline_path_.c_str(), fallback_key_, fallback_path, sizeof fallback_path)) {
    LogMessage(kLogError, "Can't find burn partition in cmdline!");
    return false;
  }
  // The stamp is prepared here and written only by commitUpdate; the field
  // lies in the checksum area, so verification does not see it.
  StoreLittle32(image_block0_.get() + kBootSequenceOffset, running_sequence + 1u);  // 0xFFFFFFFF wraps to 0
  stage_ = Stage::kFinalised;
  fold_valid_ = still_folded;
  return true;
}

bool Updater::verifyPartition(PartitionDigest* digest) {
  if (!FallbackDefined()) {
    LogMessage(kLogError, "Updater::verifyPartition. Fallback partition not defined!");
    return false;
  }
  if (stage_ != Stage::kFinalised) {
    EndSession();
    return false;
  }
  // What the transfer read back serves the CRC-64 of the same file; a
  // digest takes the whole.
  bool folded = fold_valid_ && digest == nullptr;
  EndSession();  // set again below when everything holds
  UniqueFd partition(OpenMedium(fallback_path_, O_RDONLY));
  if (!partition.ok()) return false;
  struct stat opened {};
  folded = folded && ::fstat(partition.get(), &opened) == 0 && opened.st_dev == neutral_device_ &&
           opened.st_ino == neutral_inode_;
  // Written pages are clean after their data sync: dropping them makes the
  // reads below come from the flash, not from what the kernel remembers.
  (void)::posix_fadvise(partition.get(), 0, 0, POSIX_FADV_DONTNEED);

  const FirmwareHeader header = FirmwareHeaderFromBytes(image_block0_.get());
  const uint64_t expected = header.ImageChecksum();
  uint64_t state = 0;
  off_t offset = 0;
  if (folded) {
    state = fold_state_;
    offset = static_cast<off_t>(uint64_t{fold_next_} * kBlockSize);
  } else {
    if (ReadAt(partition.get(), scratch_.get(), kBlockSize, 0) < verify_read_size_) return false;
    state = Crc64OverImageStart(image_block0_.get(), kBlockSize);
    if (digest) {
      std::memcpy(scratch_.get(), image_block0_.get(), kBlockSize);
      std::memset(scratch_.get() + kChecksumAreaOffset, 0xFF, kChecksumAreaSize);
      digest->Update(scratch_.get(), kBlockSize);
    }
    offset = kBlockSize;
  }
  for (;;) {
    const ssize_t piece = ReadAt(partition.get(), scratch_.get(), kBlockSize, offset);
    if (piece < 0) return false;
    if (piece == 0) break;
    state = Crc64Update(scratch_.get(), static_cast<size_t>(piece), state);
    if (digest) digest->Update(scratch_.get(), static_cast<size_t>(piece));
    offset += piece;
  }
  partition.Reset();
  if (const uint64_t computed = Crc64Final(state); computed != expected) {
    LogMessage(kLogDebug, "Updater::verifyPartition. CRC-64 expected 0x%016llX, computed 0x%016llX",
               static_cast<unsigned long long>(expected), static_cast<unsigned long long>(computed));
    return false;
  }

  LogMessage(kLogInfo, "Update is ok!");
  // The running firmware does not change while this process runs: its text
  // is read once, at the first verification.
  if (current_version_.text[0] == '\0') current_version_ = CurrentVersionText(cmdline_path_.c_str());
  LogMessage(kLogInfo, "Updater:current SW version: %s --> new SW version: %s", current_version_.c_str(),
             VersionText(header).c_str());
  stage_ = Stage::kVerified;
  return true;
}

// Read back from the medium, the stamped block must be the one written.
bool Updater::StampReadsBack() {
  UniqueFd partition(OpenMedium(fallback_path_, O_RDONLY));
  if (!partition.ok()) return false;
  (void)::posix_fadvise(partition.get(), 0, kBlockSize, POSIX_FADV_DONTNEED);
  return ReadAt(partition.get(), scratch_.get(), kBlockSize, 0) == static_cast<ssize_t>(kBlockSize) &&
         std::memcmp(scratch_.get(), image_block0_.get(), kBlockSize) == 0;
}

bool Updater::commitUpdate() {
  const bool verified = stage_ == Stage::kVerified;
  EndSession();
  if (!verified) return false;
  if (WriteBlock(image_block0_.get(), 0, /*stamp=*/true) && StampReadsBack()) return true;
  // Whatever part of the stamp reached the medium, it must not be booted.
  header_neutral_ = false;
  UniqueFd partition(OpenMedium(fallback_path_, O_WRONLY));
  FailedCall ignored;
  if (partition.ok()) (void)NeutraliseBootHeader(partition.get(), &ignored);
  return false;
}
