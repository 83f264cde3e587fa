#include "toolkit/firmware_image.h"

#include <algorithm>
#include <cstring>

#include "core/crc.h"
#include "core/crc_tables.h"
#include "update/firmware_release.h"
#include "update/updater.h"

namespace {

constexpr uint8_t kErased = 0xFF;

// Undoes one bit step of the MSB-first register: the polynomial's lowest bit
// is set, so the low bit tells whether it was added.
uint64_t UnshiftBits(uint64_t state, uint64_t bits) {
  const uint64_t poly = crc_tables::kCrc64Polynomial;
  for (uint64_t i = 0; i < bits; ++i)
    state = (state & 1) ? ((state ^ poly) >> 1) | (1ull << 63) : state >> 1;
  return state;
}

}  // namespace

FirmwareHeader DefaultImageHeader() {
  FirmwareHeader header{};
  header.magic = kFirmwareMagic;
  header.version_major = 1;
  header.version_minor = 1;
  header.version_patch = 0;
  header.settings = kThisBuildRelease.settings;
  header.network_settings = kThisBuildRelease.network_settings;
  header.time_settings = kThisBuildRelease.time_settings;
  header.caller_alias = kThisBuildRelease.caller_alias;
  header.apartment_range = kThisBuildRelease.apartment_range;
  header.route = kThisBuildRelease.route;
  header.vlan = kThisBuildRelease.vlan;
  header.periph_board_settings = kThisBuildRelease.periph_board_settings;
  header.nfc_settings = kThisBuildRelease.nfc_settings;
  header.digital_states = 1;
  header.keypad_settings = kThisBuildRelease.keypad_settings;
  header.ukd_settings = kThisBuildRelease.ukd_settings;
  header.general_states = 1;
  header.caller_alias_settings = kThisBuildRelease.caller_alias_settings;
  return header;
}

std::vector<uint8_t> BuildFirmwareImage(FirmwareHeader header, const std::vector<uint8_t>& payload,
                                        size_t pad_to) {
  const size_t content = kFirmwareHeaderSize + payload.size();
  size_t size = (content + kBlockSize - 1) / kBlockSize * kBlockSize;
  size = std::max(size, (pad_to + kBlockSize - 1) / kBlockSize * kBlockSize);
  std::vector<uint8_t> image(size, kErased);
  if (header.first_size == 0) header.first_size = static_cast<uint32_t>(size);
  if (header.second_size == 0) header.second_size = static_cast<uint32_t>(size);
  FirmwareHeaderToBytes(header, image.data());
  std::copy(payload.begin(), payload.end(), image.begin() + kFirmwareHeaderSize);
  return image;
}

uint64_t ImageChecksumOf(const uint8_t* image, size_t size) {
  if (size < kChecksumAreaOffset + kChecksumAreaSize) return Crc64Final(Crc64Update(image, size, 0));
  return Crc64Final(Crc64OverImageStart(image, size));
}

void StampImageChecksum(std::vector<uint8_t>* image) {
  if (image->size() < kFirmwareHeaderSize) return;
  FirmwareHeader header = FirmwareHeaderFromBytes(image->data());
  header.SetImageChecksum(ImageChecksumOf(image->data(), image->size()));
  FirmwareHeaderToBytes(header, image->data());
}

bool SteerImageChecksum(std::vector<uint8_t>* image, size_t offset, uint64_t target) {
  // Past the header: its record versions (48 and on) are read by the service.
  if (offset < kFirmwareHeaderSize || offset > image->size() || image->size() - offset < 8) return false;
  uint8_t* bytes = image->data();
  // The register before the 8 bytes...
  std::memset(bytes + offset, 0, 8);
  std::vector<uint8_t> head(bytes, bytes + offset);
  std::memset(head.data() + kChecksumAreaOffset, 0xFF, kChecksumAreaSize);
  const uint64_t before = Crc64Update(head.data(), head.size(), 0);
  // ...and the register the 8 bytes must leave so that the tail ends in target.
  const size_t tail = image->size() - offset - 8;
  const uint64_t tail_from_zero = Crc64Update(bytes + offset + 8, tail, 0);
  const uint64_t wanted_after_tail = ~target;
  const uint64_t needed_before_tail = UnshiftBits(wanted_after_tail ^ tail_from_zero, uint64_t{tail} * 8);
  // Eight bytes from register r give r' = unshift^-1(r ^ word), so word = r ^ unshift(r').
  const uint64_t word = before ^ UnshiftBits(needed_before_tail, 64);
  for (size_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  StampImageChecksum(image);
  return ImageChecksumOf(bytes, image->size()) == target;
}
