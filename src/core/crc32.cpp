#include "core/little_endian.h"
#include "core/crc.h"
#include "core/crc_paths.h"
#include "core/crc_tables.h"

namespace crc_paths {

using crc_tables::kCrc32;

uint32_t Crc32ByteLoop(uint32_t reg, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) reg = kCrc32[0][(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t Crc32Sliced(uint32_t reg, const uint8_t* data, size_t length) {
  while (length >= 16) {
    const uint32_t a = LoadLittle32(data) ^ reg;
    const uint32_t b = LoadLittle32(data + 4);
    const uint32_t c = LoadLittle32(data + 8);
    const uint32_t d = LoadLittle32(data + 12);
    reg = kCrc32[15][a & 0xFF] ^ kCrc32[14][(a >> 8) & 0xFF] ^ kCrc32[13][(a >> 16) & 0xFF] ^
          kCrc32[12][a >> 24] ^ kCrc32[11][b & 0xFF] ^ kCrc32[10][(b >> 8) & 0xFF] ^
          kCrc32[9][(b >> 16) & 0xFF] ^ kCrc32[8][b >> 24] ^ kCrc32[7][c & 0xFF] ^
          kCrc32[6][(c >> 8) & 0xFF] ^ kCrc32[5][(c >> 16) & 0xFF] ^ kCrc32[4][c >> 24] ^
          kCrc32[3][d & 0xFF] ^ kCrc32[2][(d >> 8) & 0xFF] ^ kCrc32[1][(d >> 16) & 0xFF] ^
          kCrc32[0][d >> 24];
    data += 16;
    length -= 16;
  }
  return Crc32ByteLoop(reg, data, length);
}

}  // namespace crc_paths

namespace {

using Crc32Path = uint32_t (*)(uint32_t, const uint8_t*, size_t);

Crc32Path ChooseCrc32Path() {
  return crc_paths::Crc32ClmulAvailable() ? crc_paths::Crc32Clmul : crc_paths::Crc32Sliced;
}

uint32_t Crc32Of(uint32_t previous, const uint8_t* data, size_t length) {
  if (length == 0) return previous;
  if (data == nullptr) return 0;
  static const Crc32Path path = ChooseCrc32Path();
  return ~path(~previous, data, length);
}

}  // namespace

unsigned long crc32(unsigned long previous, const unsigned char* data, unsigned int length) {
  return Crc32Of(static_cast<uint32_t>(previous), data, length);
}

uint32_t CalcCrc32(uint32_t previous, const uint32_t* words, uint32_t count) {
  return Crc32Of(previous, reinterpret_cast<const uint8_t*>(words), size_t{count} * 4);
}
