#include "toolkit/image_check.h"

#include <cinttypes>
#include <cstdio>

#include "toolkit/firmware_image.h"
#include "update/firmware_header.h"
#include "update/updater.h"

namespace {

std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

std::string SizeRefusal(const char* which, uint32_t size) {
  return std::string(which) + " size " + std::to_string(size) + " is outside " + std::to_string(kFirmwareMinSize) +
         ".." + std::to_string(kFirmwareMaxSize);
}

}  // namespace

ImageCheck CheckImage(const uint8_t* image, size_t size) {
  ImageCheck check{};
  if (size < kFirmwareHeaderSize) {
    check.refusals.push_back("shorter than a header (" + std::to_string(kFirmwareHeaderSize) + " bytes)");
    return check;
  }
  check.has_header = true;
  const FirmwareHeader header = FirmwareHeaderFromBytes(image);
  if (header.magic != kFirmwareMagic) check.refusals.push_back("bad magic " + Hex(header.magic, 8));
  if (header.first_size < kFirmwareMinSize || header.first_size > kFirmwareMaxSize)
    check.refusals.push_back(SizeRefusal("first", header.first_size));
  if (header.second_size < kFirmwareMinSize || header.second_size > kFirmwareMaxSize)
    check.refusals.push_back(SizeRefusal("second", header.second_size));
  // The service's own check decides; the lines above only say why.
  if (!IsAcceptableNewImageHeader(header) && check.refusals.empty()) check.refusals.push_back("header refused");
  if (size % kBlockSize != 0) check.refusals.push_back("not a whole number of 64 KiB blocks");
  if (size > kPartitionSizeLimit)
    check.refusals.push_back("larger than the fallback partition (" + std::to_string(kPartitionBlocks) + " blocks, " +
                             std::to_string(kPartitionSizeLimit) + " bytes)");
  check.computed_checksum = ImageChecksumOf(image, size);
  check.checksum_holds = check.computed_checksum == header.ImageChecksum();
  if (!check.checksum_holds)
    check.refusals.push_back("image checksum does not hold (computed " + Hex(check.computed_checksum, 16) + ")");
  return check;
}
