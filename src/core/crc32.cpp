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

// Eight bytes through the first eight tables, each table reached through a
// base pointer of its own. The first four bytes meet the register in a word;
// the other four come straight from memory, a byte load each instead of a
// shift or mask out of a second word.
inline uint32_t Step8(uint32_t reg, const uint8_t* p, const uint32_t* const (&t)[8]) {
  const uint32_t a = LoadWord(p) ^ reg;
  return t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
         t[1][p[6]] ^ t[0][p[7]];
}

}  // namespace

uint32_t Crc32Sliced8(uint32_t reg, const uint8_t* data, size_t length) {
  // Word loads from aligned addresses: an unaligned one costs ARMv7 extra
  // cycles where it crosses a cache line.
  for (; length != 0 && (reinterpret_cast<uintptr_t>(data) & 3) != 0; --length, ++data)
    reg = kCrc32[0][(reg ^ *data) & 0xFF] ^ (reg >> 8);
  // Eight table bases, the register, two data words, the pointer and the
  // end: what 32-bit ARM holds in its registers without spilling, which is
  // why one stream and not several. Four steps a turn spread the loop's
  // own count and branch over 32 bytes.
  const uint32_t* const tables[8] = {kCrc32[0].data(), kCrc32[1].data(), kCrc32[2].data(), kCrc32[3].data(),
                                     kCrc32[4].data(), kCrc32[5].data(), kCrc32[6].data(), kCrc32[7].data()};
  for (; length >= 32; data += 32, length -= 32)
    reg = Step8(Step8(Step8(Step8(reg, data, tables), data + 8, tables), data + 16, tables), data + 24, tables);
  for (; length >= 8; data += 8, length -= 8) reg = Step8(reg, data, tables);
  return Crc32ByteLoop(reg, data, length);
}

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
