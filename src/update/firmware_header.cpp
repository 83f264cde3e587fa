#include "update/firmware_header.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/crc.h"
#include "core/file_io.h"
#include "diagnostics/log.h"

namespace {

constexpr size_t kCmdlineLineLimit = 2047;
constexpr size_t kHeaderPathSize = 128;
constexpr size_t kPartitionBlockSize = 65536;
constexpr size_t kVersionTextSize = 64;

}  // namespace

FirmwareHeader FirmwareHeaderFromBytes(const uint8_t* bytes) {
  FirmwareHeader header;
  std::memcpy(&header, bytes, sizeof header);
  return header;
}

void FirmwareHeaderToBytes(const FirmwareHeader& header, uint8_t* bytes) {
  std::memcpy(bytes, &header, sizeof header);
}

uint64_t Crc64OverImageStart(const uint8_t* image, size_t size) {
  static constexpr uint8_t kAreaAsErased[kChecksumAreaSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  constexpr size_t kAreaEnd = kChecksumAreaOffset + kChecksumAreaSize;
  uint64_t state = Crc64Update(image, kChecksumAreaOffset, 0);
  state = Crc64Update(kAreaAsErased, kChecksumAreaSize, state);
  return Crc64Update(image + kAreaEnd, size - kAreaEnd, state);
}

bool IsAcceptableNewImageHeader(const FirmwareHeader& header) {
  auto in_range = [](uint32_t size) { return size >= kFirmwareMinSize && size <= kFirmwareMaxSize; };
  return header.magic == kFirmwareMagic && in_range(header.first_size) && in_range(header.second_size);
}

bool ReadKernelCmdlineValueFrom(const char* cmdline_path, const char* key, char* buffer, size_t size) {
  if (!cmdline_path || !key || !buffer || size == 0) return false;
  File file(std::fopen(cmdline_path, "r"));
  if (!file) return false;
  char line[kCmdlineLineLimit + 1];
  if (!std::fgets(line, sizeof line, file.get())) return false;

  const char* value = std::strstr(line, key);
  if (!value) return false;
  value += std::strlen(key);
  const char* end = std::strchr(value, ' ');
  if (!end) return false;
  const size_t length = static_cast<size_t>(end - value);
  if (length > size - 1) return false;
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  return true;
}

bool ReadKernelCmdlineValue(const char* key, char* buffer, size_t size) {
  return ReadKernelCmdlineValueFrom(device_paths::kKernelCmdline, key, buffer, size);
}

bool ReadCurrentFirmwareHeaderFrom(const char* cmdline_path, FirmwareHeader* header) {
  char path[kHeaderPathSize];
  if (!ReadKernelCmdlineValueFrom(cmdline_path, "header=", path, sizeof path)) {
    LogMessage(kLogError, "FirmwareHeader. Can't find current header in cmdline!");
    return false;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kPartitionBlockSize]);
  if (!block || !ReadFileStart(path, block.get(), kPartitionBlockSize)) return false;
  *header = FirmwareHeaderFromBytes(block.get());
  return true;
}

bool ReadCurrentFirmwareHeader(FirmwareHeader* header) {
  return ReadCurrentFirmwareHeaderFrom(device_paths::kKernelCmdline, header);
}

VersionString VersionText(const FirmwareHeader& header) {
  VersionString version;
  static_assert(sizeof version.text == kVersionTextSize, "version text size");
  std::snprintf(version.text, sizeof version.text, "%u.%02u.%u", header.version_major, header.version_minor,
                header.version_patch);
  return version;
}

VersionString CurrentVersionText(const char* cmdline_path) {
  FirmwareHeader header{};
  if (!ReadCurrentFirmwareHeaderFrom(cmdline_path, &header)) header = FirmwareHeader{};
  return VersionText(header);
}
