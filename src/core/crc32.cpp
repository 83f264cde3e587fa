#include <cstring>

#include "core/crc.h"
#include "core/crc_paths.h"
#include "core/crc_tables.h"

namespace crc_paths {

using crc_tables::kCrc32;

uint32_t Crc32ByteLoop(uint32_t reg, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) reg = kCrc32[0][(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

namespace {

// A little-endian word in one load: built byte by byte (LoadLittle32), the
// loads of the step below are not merged, which costs it a tenth of its
// speed.
inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  return word;
}

// Sixteen bytes through the sixteen tables. The first eight, which meet the
// register, come from two words; the other eight straight from memory, which
// spreads the work between the CPU's load and arithmetic units.
inline uint32_t Step16(uint32_t reg, const uint8_t* p) {
  const uint32_t a = LoadWord(p) ^ reg;
  const uint32_t b = LoadWord(p + 4);
  return (kCrc32[15][a & 0xFF] ^ kCrc32[14][(a >> 8) & 0xFF] ^ kCrc32[13][(a >> 16) & 0xFF] ^ kCrc32[12][a >> 24]) ^
         (kCrc32[11][b & 0xFF] ^ kCrc32[10][(b >> 8) & 0xFF] ^ kCrc32[9][(b >> 16) & 0xFF] ^ kCrc32[8][b >> 24]) ^
         (kCrc32[7][p[8]] ^ kCrc32[6][p[9]] ^ kCrc32[5][p[10]] ^ kCrc32[4][p[11]]) ^
         (kCrc32[3][p[12]] ^ kCrc32[2][p[13]] ^ kCrc32[1][p[14]] ^ kCrc32[0][p[15]]);
}

}  // namespace

uint32_t Crc32Sliced(uint32_t reg, const uint8_t* data, size_t length) {
  // Four streams side by side, so that no step waits for the one before;
  // a stream's register is then the CRC of its bytes from 0, and the CRC of
  // the whole is each register advanced over the streams after it.
  constexpr size_t kStream = crc_tables::kCrc32StreamBytes;
  while (length >= 4 * kStream) {
    uint32_t r0 = reg, r1 = 0, r2 = 0, r3 = 0;
    for (size_t i = 0; i < kStream; i += 16) {
      r0 = Step16(r0, data + i);
      r1 = Step16(r1, data + kStream + i);
      r2 = Step16(r2, data + 2 * kStream + i);
      r3 = Step16(r3, data + 3 * kStream + i);
    }
    using crc_tables::Crc32OverStream;
    reg = Crc32OverStream(Crc32OverStream(Crc32OverStream(r0) ^ r1) ^ r2) ^ r3;
    data += 4 * kStream;
    length -= 4 * kStream;
  }
  for (; length >= 16; data += 16, length -= 16) reg = Step16(reg, data);
  return Crc32ByteLoop(reg, data, length);
}

}  // namespace crc_paths

namespace {

// The table fallback that suits the target's registers.
#if defined(__arm__)
constexpr auto kCrc32TablePath = crc_paths::Crc32Sliced8;
#else
constexpr auto kCrc32TablePath = crc_paths::Crc32Sliced;
#endif

struct Crc32Choice {
  uint32_t (*run)(uint32_t, const uint8_t*, size_t);
  const char* name;
};

Crc32Choice ChooseCrc32Path() {
  if (crc_paths::Crc32ClmulAvailable()) return {crc_paths::Crc32Clmul, "clmul"};
  if (crc_paths::Crc32Armv8Available()) return {crc_paths::Crc32Armv8, "armv8"};
  return {kCrc32TablePath, "table"};
}

// Probed on first use: crc32 is exported, so a library may call it from its
// constructor, before the program's own constructors have run.
const Crc32Choice& ChosenCrc32Path() {
  static const Crc32Choice choice = ChooseCrc32Path();
  return choice;
}

uint32_t Crc32Of(uint32_t previous, const uint8_t* data, size_t length) {
  if (length == 0) return previous;
  if (data == nullptr) return 0;
  return ~ChosenCrc32Path().run(~previous, data, length);
}

}  // namespace

unsigned long crc32(unsigned long previous, const unsigned char* data, unsigned int length) {
  return Crc32Of(static_cast<uint32_t>(previous), data, length);
}

uint32_t CalcCrc32(uint32_t previous, const uint32_t* words, uint32_t count) {
  return Crc32Of(previous, reinterpret_cast<const uint8_t*>(words), size_t{count} * 4);
}

const char* crc_paths::Crc32PathName() { return ChosenCrc32Path().name; }
