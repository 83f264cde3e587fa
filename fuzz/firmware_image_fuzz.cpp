// Arbitrary images through the header and image checks of the tools'
// toolkit (what `fwimage info` prints is made of these; its own printing
// sits in the tool's main file), against plain reference computations.
//
// Input: one byte for the padding of a built image (in 1 KiB steps),
// three bytes of the offset and eight of the target of a checksum steer,
// then the image.
//
// What must hold: the header reads and writes back to the same bytes; the
// acceptance test is the magic and both sizes in 65536..134217728; the
// version text is "%u.%02u.%u"; the image checksum is the CRC-64 of the
// image with bytes 32..47 as 0xFF, and a stamped image holds it; a steer
// succeeds exactly when its 8 bytes lie past the checksum area and inside
// the image, and then yields the target; a built image is whole blocks of
// the header, the payload and 0xFF.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/crc.h"
#include "core/crc_paths.h"
#include "core/little_endian.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "toolkit/firmware_image.h"
#include "update/firmware_header.h"
#include "update/updater.h"

namespace firmware_image_fuzz {

constexpr size_t kChecksumAreaEnd = kChecksumAreaOffset + kChecksumAreaSize;

uint64_t ReferenceChecksum(std::vector<uint8_t> image) {
  if (image.size() >= kChecksumAreaEnd) std::memset(image.data() + kChecksumAreaOffset, 0xFF, kChecksumAreaSize);
  return Crc64Final(crc_paths::Crc64ByteLoop(image.data(), image.size(), 0));
}

void CheckHeader(const std::vector<uint8_t>& image) {
  const FirmwareHeader header = FirmwareHeaderFromBytes(image.data());
  uint8_t back[kFirmwareHeaderSize];
  FirmwareHeaderToBytes(header, back);
  FUZZ_CHECK(std::memcmp(back, image.data(), sizeof back) == 0);

  auto in_range = [](uint32_t size) { return size >= 65536 && size <= 134217728; };
  const bool acceptable = LoadLittle32(image.data() + 4) == 0xa694f08eu && in_range(LoadLittle32(image.data() + 24)) &&
                          in_range(LoadLittle32(image.data() + 28));
  FUZZ_CHECK(IsAcceptableNewImageHeader(header) == acceptable);

  char expected[64];
  std::snprintf(expected, sizeof expected, "%u.%02u.%u", LoadLittle32(image.data() + 12),
                LoadLittle32(image.data() + 16), LoadLittle32(image.data() + 20));
  FUZZ_CHECK(std::strcmp(VersionText(header).c_str(), expected) == 0);
}

void CheckStampAndSteer(const std::vector<uint8_t>& image, size_t offset, uint64_t target) {
  std::vector<uint8_t> stamped = image;
  StampImageChecksum(&stamped);
  if (image.size() >= kFirmwareHeaderSize) {
    FUZZ_CHECK(FirmwareHeaderFromBytes(stamped.data()).ImageChecksum() == ImageChecksumOf(image.data(), image.size()));
    FUZZ_CHECK(ImageChecksumOf(stamped.data(), stamped.size()) == ImageChecksumOf(image.data(), image.size()));
  } else {
    FUZZ_CHECK(stamped == image);
  }

  std::vector<uint8_t> steered = image;
  const bool ok = SteerImageChecksum(&steered, offset, target);
  FUZZ_CHECK(ok == (offset >= kFirmwareHeaderSize && offset <= image.size() && image.size() - offset >= 8));
  if (!ok) return;
  FUZZ_CHECK(ImageChecksumOf(steered.data(), steered.size()) == target);
  if (image.size() >= kFirmwareHeaderSize) FUZZ_CHECK(FirmwareHeaderFromBytes(steered.data()).ImageChecksum() == target);
  for (size_t i = 0; i < image.size(); ++i) {
    const bool may_change = (i >= offset && i < offset + 8) ||
                            (image.size() >= kFirmwareHeaderSize && i >= kChecksumAreaOffset && i < kChecksumAreaOffset + 8);
    if (!may_change) FUZZ_CHECK(steered[i] == image[i]);
  }
}

void CheckBuild(const std::vector<uint8_t>& image, size_t pad_to) {
  FirmwareHeader header = FirmwareHeaderFromBytes(image.data());
  const std::vector<uint8_t> payload(image.begin() + kFirmwareHeaderSize, image.end());
  const std::vector<uint8_t> built = BuildFirmwareImage(header, payload, pad_to);
  FUZZ_CHECK(built.size() % kBlockSize == 0 && built.size() >= image.size() && built.size() >= pad_to);
  FUZZ_CHECK(built.size() < std::max(image.size(), pad_to) + kBlockSize);
  const FirmwareHeader written = FirmwareHeaderFromBytes(built.data());
  FUZZ_CHECK(written.first_size == (header.first_size != 0 ? header.first_size : built.size()));
  FUZZ_CHECK(written.second_size == (header.second_size != 0 ? header.second_size : built.size()));
  header.first_size = written.first_size;
  header.second_size = written.second_size;
  FUZZ_CHECK(std::memcmp(&written, &header, sizeof header) == 0);
  FUZZ_CHECK(std::equal(payload.begin(), payload.end(), built.begin() + kFirmwareHeaderSize));
  for (size_t i = image.size(); i < built.size(); ++i) FUZZ_CHECK(built[i] == 0xFF);
}

}  // namespace firmware_image_fuzz

FUZZ_TARGET(firmware_image_fuzz) {
  using namespace firmware_image_fuzz;
  FuzzInput in(data, size);
  const size_t pad_to = size_t{in.Byte()} * 1024;
  const size_t offset = in.Byte() | size_t{in.Byte()} << 8 | size_t{in.Byte()} << 16;
  const uint64_t target = in.Little64();
  const std::vector<uint8_t> image = in.Rest();

  FUZZ_CHECK(ImageChecksumOf(image.data(), image.size()) == ReferenceChecksum(image));
  CheckStampAndSteer(image, offset, target);
  if (image.size() < kFirmwareHeaderSize) return 0;
  CheckHeader(image);
  CheckBuild(image, pad_to);
  return 0;
}
