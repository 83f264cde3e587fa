// Chunk sequences as the broker delivers them, into the real update service
// and partition writer on a partition file of a few blocks. No broker: the
// service publishes through a null connection.
//
// Whatever arrives, nothing crashes, and the partition is bootable (the
// magic in block 0 and a boot sequence number newer than the running
// firmware's) only after a verification passed in this run, with the stamp
// the running number plus one, and while the partition holds exactly an
// image whose checksum holds. This is checked on the update worker whenever
// it has written a block and when it has stamped (the partition seams stop it
// there), and once more when the service is gone.
//
// Input: one byte of run options (bit 0: seal), one byte that picks an I/O
// call of the writer to fail (0: none) and one for its errno, then up to 16
// chunk records of
//   flags        the chunk's first byte as sent (bit 1: last block)
//   index        below 0xF0: the index modulo 6; from 0xF0: an edge index
//   shape        bits 0-1: message size exact, one short, one long, head
//                only; bit 2: length field 65535; bit 3: a header that the
//                service accepts; bits 4-7: the fill byte of the data
//   count        then count bytes that begin the block data
// With the seal each accepted block 0 carries the image checksum of the
// partition as it will be when the next last block has been written, so that
// sequences get through verification to the stamp.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/little_endian.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "fuzz_target.h"
#include "partition_fault_seams.h"
#include "update/firmware_header.h"
#include "update/update_service.h"
#include "update/updater.h"

namespace update_chunks_fuzz {

constexpr uint32_t kRunningSequence = 41;
constexpr uint32_t kInitialBlocks = 4;
constexpr size_t kMaxChunks = 16;
constexpr uint32_t kEdgeIndices[] = {226, 227, 228, 0xFFFFFF, 0x100, 0x10000};
constexpr int kErrnos[] = {EIO, ENOSPC, EINTR, EROFS};
constexpr size_t kHead = static_cast<size_t>(kChunkHeaderSize);
constexpr size_t kData = static_cast<size_t>(kChunkDataSize);
constexpr size_t kMessage = static_cast<size_t>(kChunkMessageSize);

// What the update reached in this run, and the I/O call to fail.
struct Run {
  int verified = 0;
  int stamped = 0;
  uint32_t io_calls = 0;
  uint32_t fail_at = 0;  // 1-based; 0: none
  int fail_errno = 0;
};
Run g_run;

void CheckBootSafety(bool just_stamped);

// On the update worker, between its steps: the partition holds still.
void Reached(UpdateStep step, uint32_t /*index*/) {
  if (step == UpdateStep::kVerified) ++g_run.verified;
  if (step == UpdateStep::kStamped) ++g_run.stamped;
  if (step != UpdateStep::kVerified) CheckBootSafety(step == UpdateStep::kStamped);
}

int Failure(UpdateCall /*call*/, uint32_t /*index*/) {
  ++g_run.io_calls;
  return g_run.io_calls == g_run.fail_at ? g_run.fail_errno : 0;
}

const UpdateFaultHooks kHooks{&Reached, &Failure};

struct Device {
  std::string cmdline;
  std::string header;
  std::string fallback;
};
const Device& TheDevice();

// The command line, the running firmware's header partition (boot sequence
// 41) and the hooks, once per process.
const Device& TheDevice() {
  static const Device device = [] {
    Device d{FuzzScratchFile("cmdline"), FuzzScratchFile("header"), FuzzScratchFile("fallback")};
    const std::string line = "console=ttyS0 header=" + d.header + " fallback=" + d.fallback + " quiet\n";
    WriteFuzzFile(d.cmdline, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    std::vector<uint8_t> running(kBlockSize, 0xFF);
    FirmwareHeader header{};
    header.magic = kFirmwareMagic;
    header.version_major = 1;
    header.first_size = header.second_size = kBlockSize;
    header.boot_sequence = kRunningSequence;
    FirmwareHeaderToBytes(header, running.data());
    WriteFuzzFile(d.header, running);
    InstallPartitionFaultHooks(d.fallback.c_str(), &kHooks);
    return d;
  }();
  return device;
}

struct PlannedChunk {
  std::vector<uint8_t> message;
  uint32_t index = 0;
  bool accepted = false;  // passes the service's checks and reaches the writer
  bool writable = false;  // and lies inside the partition
  bool last = false;
};

uint32_t IndexFrom(uint8_t choice) {
  constexpr size_t kEdges = sizeof kEdgeIndices / sizeof kEdgeIndices[0];
  return choice < 0xF0 ? choice % 6u : kEdgeIndices[(choice - 0xF0u) % kEdges];
}

void MakeAcceptableHeader(uint8_t* data) {
  StoreLittle32(data + 4, kFirmwareMagic);
  for (size_t at : {size_t{24}, size_t{28}}) {
    const uint32_t size = LoadLittle32(data + at);
    if (size < kFirmwareMinSize || size > kFirmwareMaxSize)
      StoreLittle32(data + at, kFirmwareMinSize + size % (kFirmwareMaxSize - kFirmwareMinSize + 1));
  }
}

PlannedChunk NextChunk(FuzzInput& in) {
  PlannedChunk chunk;
  const uint8_t flags = in.Byte();
  chunk.index = IndexFrom(in.Byte());
  const uint8_t shape = in.Byte();
  std::vector<uint8_t> data(kData, static_cast<uint8_t>(shape >> 4));
  const std::vector<uint8_t> start = in.Take(in.Byte());
  std::copy(start.begin(), start.end(), data.begin());
  if (shape & 0x08) MakeAcceptableHeader(data.data());

  const uint32_t length_field = static_cast<uint32_t>((shape & 0x04) ? kData - 1 : kData);
  const size_t sizes[] = {kMessage, kMessage - 1, kMessage + 1, kHead};
  const size_t size = sizes[shape & 0x03];
  chunk.message.assign(size, 0);
  uint8_t head[kHead] = {flags, uint8_t(chunk.index), uint8_t(chunk.index >> 8), uint8_t(chunk.index >> 16)};
  StoreLittle32(head + 4, length_field);
  std::memcpy(chunk.message.data(), head, kHead);
  std::memcpy(chunk.message.data() + kHead, data.data(), std::min(data.size(), size - kHead));

  const uint64_t offset = uint64_t{chunk.index} * kBlockSize;
  chunk.accepted = size == kMessage && length_field == kData && offset <= kPartitionSizeLimit &&
                   (chunk.index != 0 || IsAcceptableNewImageHeader(FirmwareHeaderFromBytes(data.data())));
  chunk.writable = chunk.accepted && offset + kBlockSize <= kPartitionSizeLimit;
  chunk.last = (flags & kLastBlockFlag) != 0;
  return chunk;
}

// Gives each accepted block 0 the checksum of the partition as verification
// will read it after the next last block: that block 0 itself, then what the
// blocks written up to that last block leave on the medium.
void Seal(std::vector<PlannedChunk>& chunks, const std::vector<uint8_t>& initial) {
  for (size_t j = 0; j < chunks.size(); ++j) {
    if (!chunks[j].accepted || chunks[j].index != 0) continue;
    size_t last = j;
    while (last < chunks.size() && !(chunks[last].writable && chunks[last].last)) ++last;
    if (last == chunks.size()) continue;
    std::vector<uint8_t> medium = initial;
    for (size_t k = 0; k <= last; ++k) {
      if (!chunks[k].writable || chunks[k].index == 0) continue;
      const size_t at = size_t{chunks[k].index} * kBlockSize;
      if (medium.size() < at + kBlockSize) medium.resize(at + kBlockSize, 0);
      std::memcpy(medium.data() + at, chunks[k].message.data() + kHead, kBlockSize);
    }
    uint8_t* block0 = chunks[j].message.data() + kHead;
    std::vector<uint8_t> first(block0, block0 + kBlockSize);
    std::memset(first.data() + kChecksumAreaOffset, 0xFF, kChecksumAreaSize);
    uint64_t state = Crc64Update(first.data(), first.size(), 0);
    if (medium.size() > kBlockSize) state = Crc64Update(medium.data() + kBlockSize, medium.size() - kBlockSize, state);
    const uint64_t checksum = Crc64Final(state);
    StoreLittle32(block0 + kChecksumAreaOffset, static_cast<uint32_t>(checksum));
    StoreLittle32(block0 + kChecksumAreaOffset + 4, static_cast<uint32_t>(checksum >> 32));
  }
}

std::vector<uint8_t> ReadPartition(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t step[65536];
    for (size_t n; (n = std::fread(step, 1, sizeof step, file)) > 0;) bytes.insert(bytes.end(), step, step + n);
    std::fclose(file);
  }
  return bytes;
}

bool Bootable(const std::vector<uint8_t>& partition) {
  return partition.size() >= kBootSequenceOffset + 4 && LoadLittle32(partition.data() + 4) == kFirmwareMagic &&
         LoadLittle32(partition.data() + kBootSequenceOffset) > kRunningSequence;
}

bool ChecksumHolds(std::vector<uint8_t> partition) {
  if (partition.size() < kBlockSize) return false;
  const uint64_t stated = LoadLittle32(partition.data() + kChecksumAreaOffset) |
                          uint64_t{LoadLittle32(partition.data() + kChecksumAreaOffset + 4)} << 32;
  std::memset(partition.data() + kChecksumAreaOffset, 0xFF, kChecksumAreaSize);
  return Crc64Final(Crc64Update(partition.data(), partition.size(), 0)) == stated;
}

void CheckBootSafety(bool just_stamped) {
  const std::vector<uint8_t> partition = ReadPartition(TheDevice().fallback);
  FUZZ_CHECK(g_run.stamped <= g_run.verified);
  if (just_stamped) FUZZ_CHECK(Bootable(partition));
  if (!Bootable(partition)) return;
  FUZZ_CHECK(g_run.stamped > 0);
  FUZZ_CHECK(LoadLittle32(partition.data() + kBootSequenceOffset) == kRunningSequence + 1);
  FUZZ_CHECK(ChecksumHolds(partition));
}

}  // namespace update_chunks_fuzz

FUZZ_TARGET(update_chunks_fuzz) {
  using namespace update_chunks_fuzz;
  const Device& device = TheDevice();
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  g_run = Run{};
  g_run.fail_at = in.Byte();
  g_run.fail_errno = kErrnos[in.Byte() % (sizeof kErrnos / sizeof kErrnos[0])];

  std::vector<PlannedChunk> chunks;
  while (!in.empty() && chunks.size() < kMaxChunks) chunks.push_back(NextChunk(in));
  const std::vector<uint8_t> initial(size_t{kInitialBlocks} * kBlockSize, 0xFF);
  if (options & 0x01) Seal(chunks, initial);
  if (!WriteFuzzFile(device.fallback, initial)) return 0;

  {
    UpdateService service(nullptr, nullptr, device.cmdline.c_str());
    for (const PlannedChunk& chunk : chunks)
      service.OnMessage(kChunkPutTopic, chunk.message.data(), static_cast<int32_t>(chunk.message.size()));
  }  // the worker has written what it took when the service is gone
  CheckBootSafety(false);
  return 0;
}
