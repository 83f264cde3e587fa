#pragma once
// Constant tables of the checksums, generated at compile time. Table k of a
// sliced set advances a byte that still has k further bytes behind it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc_tables {

inline constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;               // reflected
inline constexpr uint64_t kCrc64Polynomial = 0x42F0E1EBA9EA3693ull;     // MSB first

using Crc32Tables = std::array<std::array<uint32_t, 256>, 16>;
using Crc64Tables = std::array<std::array<uint64_t, 256>, 16>;

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
    t[0][n] = c;
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr Crc64Tables MakeCrc64Tables() {
  Crc64Tables t{};
  for (size_t n = 0; n < 256; ++n) {
    uint64_t c = uint64_t{n} << 56;
    for (int bit = 0; bit < 8; ++bit) c = (c & (1ull << 63)) ? (c << 1) ^ kCrc64Polynomial : c << 1;
    t[0][n] = c;
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] << 8) ^ t[0][static_cast<size_t>(t[k - 1][n] >> 56)];
  return t;
}

// Products of reflected CRC-32 register values modulo the polynomial (bit
// 31 stands for x^0): a register advanced over n zero bytes is the register
// times x^(8n).
constexpr uint32_t Crc32MultiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrc32Polynomial : b >> 1;
  }
  return product;
}
constexpr uint32_t Crc32ZeroBytesFactor(size_t bytes) {
  uint32_t factor = 1u << 31;  // x^0
  uint32_t square = 1u << 23;  // x^8: one byte
  for (; bytes != 0; bytes >>= 1) {
    if (bytes & 1) factor = Crc32MultiplyModulo(factor, square);
    square = Crc32MultiplyModulo(square, square);
  }
  return factor;
}

// Advances a register over a run of zero bytes with four lookups: table k
// holds the advanced value of each byte at bits 8k..8k+7.
using Crc32ShiftTable = std::array<std::array<uint32_t, 256>, 4>;
constexpr Crc32ShiftTable MakeCrc32ShiftTable(size_t bytes) {
  Crc32ShiftTable t{};
  const uint32_t factor = Crc32ZeroBytesFactor(bytes);
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = Crc32MultiplyModulo(n << (8 * k), factor);
  return t;
}

inline constexpr Crc32Tables kCrc32 = MakeCrc32Tables();
inline constexpr Crc64Tables kCrc64 = MakeCrc64Tables();
// The table fallback of crc32 works on streams of this many bytes side by
// side and joins them with this shift.
inline constexpr size_t kCrc32StreamBytes = 1024;
inline constexpr Crc32ShiftTable kCrc32StreamShift = MakeCrc32ShiftTable(kCrc32StreamBytes);

// A register advanced over one stream's worth of zero bytes: how a stream's
// CRC, computed from 0, joins what came before it. Internal linkage: the
// ARMv8 path includes it in a file built for another architecture, and no
// copy of it built there may stand in for the baseline one.
static inline uint32_t Crc32OverStream(uint32_t reg) {
  return kCrc32StreamShift[0][reg & 0xFF] ^ kCrc32StreamShift[1][(reg >> 8) & 0xFF] ^
         kCrc32StreamShift[2][(reg >> 16) & 0xFF] ^ kCrc32StreamShift[3][reg >> 24];
}

static_assert(kCrc32[0][1] == 0x77073096u && kCrc32[0][128] == 0xEDB88320u, "standard CRC-32 table");
// One zero byte: the byte loop's step, table[register & 0xFF] ^ register >> 8.
static_assert(Crc32MultiplyModulo(0x12345678u, Crc32ZeroBytesFactor(1)) == (kCrc32[0][0x78] ^ 0x00123456u),
              "the shift over one zero byte is one step of the byte loop");
static_assert(kCrc64[0][1] == kCrc64Polynomial, "entry 1 of the CRC-64 table is the polynomial");

}  // namespace crc_tables
