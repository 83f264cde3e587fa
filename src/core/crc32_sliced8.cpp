// The table CRC-32 of 32-bit ARM, where ARMv7 has no CRC instructions. The
// four streams of Crc32Sliced need more registers than the fourteen that
// ARMv7 has and spill; here one stream of eight-byte steps keeps each of its
// eight tables' bases in a register, and a byte costs a load of its index,
// a lookup and an xor. Its own file, so that a program which does not take
// it (every other architecture) does not link it.

#include <cstring>

#include "core/crc_paths.h"
#include "core/crc_tables.h"

namespace crc_paths {

namespace {

using crc_tables::kCrc32;

// Eight bytes through the first eight tables, each reached through a base
// pointer of its own. The first four bytes meet the register in a word; the
// other four come straight from memory, a byte load each instead of a shift
// or mask out of a second word.
inline uint32_t Step8(uint32_t reg, const uint8_t* p, const uint32_t* const (&t)[8]) {
  uint32_t a;
  std::memcpy(&a, p, sizeof a);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  a = __builtin_bswap32(a);
#endif
  a ^= reg;
  return t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
         t[1][p[6]] ^ t[0][p[7]];
}

}  // namespace

uint32_t Crc32Sliced8(uint32_t reg, const uint8_t* data, size_t length) {
  // Word loads from aligned addresses: an unaligned one costs ARMv7 extra
  // cycles where it crosses a cache line.
  for (; length != 0 && (reinterpret_cast<uintptr_t>(data) & 3) != 0; --length, ++data)
    reg = kCrc32[0][(reg ^ *data) & 0xFF] ^ (reg >> 8);
  // Eight table bases, the register, two data values, the pointer and the
  // end: all that 32-bit ARM holds in registers. Four steps a turn spread
  // the loop's own compare and branch over 32 bytes.
  const uint32_t* const tables[8] = {kCrc32[0].data(), kCrc32[1].data(), kCrc32[2].data(), kCrc32[3].data(),
                                     kCrc32[4].data(), kCrc32[5].data(), kCrc32[6].data(), kCrc32[7].data()};
  for (; length >= 32; data += 32, length -= 32)
    reg = Step8(Step8(Step8(Step8(reg, data, tables), data + 8, tables), data + 16, tables), data + 24, tables);
  for (; length >= 8; data += 8, length -= 8) reg = Step8(reg, data, tables);
  return Crc32ByteLoop(reg, data, length);
}

}  // namespace crc_paths
