#include "update/crc.h"
#include "update/crc_paths.h"
#include "update/crc_tables.h"

namespace crc_paths {

using crc_tables::kCrc64;

uint64_t Crc64ByteLoop(const uint8_t* data, size_t length, uint64_t state) {
  for (size_t i = 0; i < length; ++i) state = (state << 8) ^ kCrc64[0][(data[i] ^ (state >> 56)) & 0xFF];
  return state;
}

uint64_t Crc64Sliced(const uint8_t* data, size_t length, uint64_t state) {
  while (length >= 8) {
    // The first byte of the eight is the most significant: it enters first.
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | data[i];
    const uint64_t x = state ^ word;
    state = kCrc64[7][x >> 56] ^ kCrc64[6][(x >> 48) & 0xFF] ^ kCrc64[5][(x >> 40) & 0xFF] ^
            kCrc64[4][(x >> 32) & 0xFF] ^ kCrc64[3][(x >> 24) & 0xFF] ^ kCrc64[2][(x >> 16) & 0xFF] ^
            kCrc64[1][(x >> 8) & 0xFF] ^ kCrc64[0][x & 0xFF];
    data += 8;
    length -= 8;
  }
  return Crc64ByteLoop(data, length, state);
}

}  // namespace crc_paths

uint64_t Crc64Update(const uint8_t* data, size_t length, uint64_t state) {
  return crc_paths::Crc64Sliced(data, length, state);
}

uint64_t Crc64Final(uint64_t state) { return ~state; }
