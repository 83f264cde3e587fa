/*
 * Runs the most-significant-bit-first CRC-64 register over bytes by table lookup, and sends public
 * updates to the path chosen for this CPU. The register travels as the caller's state and comes
 * back uncomplemented, so a message may be cut into updates at any point. Crc64Final complements
 * it once, after the last update.
 */
#include <cstring>

#include "core/crc.h"
#include "core/crc_paths.h"
#include "core/crc_tables.h"

namespace crc_paths {

using crc_tables::kCrc64;

uint64_t Crc64ByteLoop(const uint8_t* data, size_t length, uint64_t state) {
  // From state 0 the byte 0x01 selects entry 1, the polynomial itself.
  for (size_t i = 0; i < length; ++i) state = (state << 8) ^ kCrc64[0][(data[i] ^ (state >> 56)) & 0xFF];
  return state;
}

namespace {

// Eight bytes as one big-endian word: the first byte is the most significant.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

}  // namespace

uint64_t Crc64Sliced(const uint8_t* data, size_t length, uint64_t state) {
  while (length >= 16) {
    // The register is eight bytes wide, so it meets only the first eight; y enters as read. The
    // first byte has fifteen behind it and takes table 15, the last takes table 0.
    const uint64_t x = state ^ LoadBigEndian64(data);
    const uint64_t y = LoadBigEndian64(data + 8);
    state = kCrc64[15][static_cast<size_t>(x >> 56)] ^ kCrc64[14][(x >> 48) & 0xFF] ^ kCrc64[13][(x >> 40) & 0xFF] ^
            kCrc64[12][(x >> 32) & 0xFF] ^ kCrc64[11][(x >> 24) & 0xFF] ^ kCrc64[10][(x >> 16) & 0xFF] ^
            kCrc64[9][(x >> 8) & 0xFF] ^ kCrc64[8][x & 0xFF] ^ kCrc64[7][static_cast<size_t>(y >> 56)] ^
            kCrc64[6][(y >> 48) & 0xFF] ^ kCrc64[5][(y >> 40) & 0xFF] ^ kCrc64[4][(y >> 32) & 0xFF] ^
            kCrc64[3][(y >> 24) & 0xFF] ^ kCrc64[2][(y >> 16) & 0xFF] ^ kCrc64[1][(y >> 8) & 0xFF] ^
            kCrc64[0][y & 0xFF];
    data += 16;
    length -= 16;
  }
  return Crc64ByteLoop(data, length, state);
}

}  // namespace crc_paths

namespace {

struct Crc64Choice {
  uint64_t (*run)(const uint8_t*, size_t, uint64_t);
  const char* name;
};

Crc64Choice ChooseCrc64Path() {
  if (crc_paths::Crc64ClmulAvailable()) return {crc_paths::Crc64Clmul, "clmul"};
  if (crc_paths::Crc64PmullAvailable()) return {crc_paths::Crc64Pmull, "pmull"};
  return {crc_paths::Crc64Sliced, "table"};
}

const Crc64Choice& ChosenCrc64Path() {
  // Chosen on the first call and kept; C++ runs this initialisation once even if threads arrive
  // together.
  static const Crc64Choice choice = ChooseCrc64Path();
  return choice;
}

}  // namespace

uint64_t Crc64Update(const uint8_t* data, size_t length, uint64_t state) {
  if (length == 0) return state;
  return ChosenCrc64Path().run(data, length, state);
}

const char* crc_paths::Crc64PathName() { return ChosenCrc64Path().name; }

uint64_t Crc64Final(uint64_t state) { return ~state; }
