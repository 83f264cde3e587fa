#pragma once
// The 116-byte header at the start of a firmware image's first 64 KiB block,
// the reader of kernel command-line values that name the partitions, and the
// version text "%u.%02u.%u" made from a header.

#include <cstddef>
#include <cstdint>

#include "device_paths.h"

inline constexpr uint32_t kFirmwareMagic = 0xa694f08eu;
inline constexpr uint32_t kFirmwareMinSize = 0x10000;      // 65536
inline constexpr uint32_t kFirmwareMaxSize = 0x8000000;    // 134217728
inline constexpr size_t kFirmwareHeaderSize = 116;
// Bytes 32..47 (image checksum, boot sequence number, one spare word) count as
// 0xFF in the image checksum, so finalisation may change them freely.
inline constexpr size_t kChecksumAreaOffset = 32;
inline constexpr size_t kChecksumAreaSize = 16;

// All fields unsigned 32-bit little-endian; the image checksum is one 64-bit
// value split into two words so that the struct keeps its 116 bytes.
struct FirmwareHeader {
  uint32_t reserved0;
  uint32_t magic;
  uint32_t reserved8;
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t version_patch;
  uint32_t first_size;
  uint32_t second_size;
  uint32_t image_checksum_low;
  uint32_t image_checksum_high;
  uint32_t boot_sequence;
  uint32_t reserved44;
  // Record versions that the image's firmware uses.
  uint32_t settings;
  uint32_t network_settings;
  uint32_t time_settings;
  uint32_t caller_alias;
  uint32_t apartment_range;
  uint32_t route;
  uint32_t vlan;
  uint32_t periph_board_settings;
  uint32_t nfc_settings;
  uint32_t digital_states;
  uint32_t keypad_settings;
  uint32_t ukd_settings;
  uint32_t general_states;
  uint32_t caller_alias_settings;
  uint32_t further_kind1;
  uint32_t further_kind2;
  uint32_t further_kind3;

  uint64_t ImageChecksum() const { return uint64_t{image_checksum_high} << 32 | image_checksum_low; }
  void SetImageChecksum(uint64_t checksum) {
    image_checksum_low = static_cast<uint32_t>(checksum);
    image_checksum_high = static_cast<uint32_t>(checksum >> 32);
  }
};
static_assert(sizeof(FirmwareHeader) == kFirmwareHeaderSize, "the header is 116 bytes");
static_assert(offsetof(FirmwareHeader, magic) == 4, "header layout");
static_assert(offsetof(FirmwareHeader, version_major) == 12, "header layout");
static_assert(offsetof(FirmwareHeader, first_size) == 24, "header layout");
static_assert(offsetof(FirmwareHeader, second_size) == 28, "header layout");
static_assert(offsetof(FirmwareHeader, image_checksum_low) == kChecksumAreaOffset, "header layout");
static_assert(offsetof(FirmwareHeader, boot_sequence) == 40, "header layout");
static_assert(offsetof(FirmwareHeader, settings) == 48, "header layout");
static_assert(offsetof(FirmwareHeader, periph_board_settings) == 76, "header layout");
static_assert(offsetof(FirmwareHeader, caller_alias_settings) == 100, "header layout");
static_assert(offsetof(FirmwareHeader, further_kind3) == 112, "header layout");

inline constexpr size_t kBootSequenceOffset = offsetof(FirmwareHeader, boot_sequence);

// The header at the start of bytes (at least 116 of them), and back.
FirmwareHeader FirmwareHeaderFromBytes(const uint8_t* bytes);

// The CRC-64 state (not final) over the first size bytes of an image, its
// checksum area taken as erased (0xFF), as the image checksum covers it;
// size is at least kChecksumAreaOffset + kChecksumAreaSize.
uint64_t Crc64OverImageStart(const uint8_t* image, size_t size);
void FirmwareHeaderToBytes(const FirmwareHeader& header, uint8_t* bytes);

// The checks a new image's header passes before its block 0 is accepted:
// the magic, and both sizes within 65536..134217728.
bool IsAcceptableNewImageHeader(const FirmwareHeader& header);

// The value of key on the first line of the kernel command line: the first
// occurrence of key anywhere, up to the next space. No space after the value,
// no key, an unreadable file or a value longer than size - 1: false, buffer
// untouched. Logs nothing.
bool ReadKernelCmdlineValue(const char* key, char* buffer, size_t size);
bool ReadKernelCmdlineValueFrom(const char* cmdline_path, const char* key, char* buffer, size_t size);

// The running firmware's header, from the partition named by "header=".
bool ReadCurrentFirmwareHeader(FirmwareHeader* header);
bool ReadCurrentFirmwareHeaderFrom(const char* cmdline_path, FirmwareHeader* header);

// "%u.%02u.%u" of a header, at most 63 characters, held by value.
struct VersionString {
  char text[64];
  const char* c_str() const { return text; }
};
VersionString VersionText(const FirmwareHeader& header);
// The running firmware's version text, from the header partition that the
// command line file names ("0.00.0" when that header cannot be read).
VersionString CurrentVersionText(const char* cmdline_path = device_paths::kKernelCmdline);
