#pragma once
// Constant tables of the checksums, generated at compile time. Table k of a
// sliced set advances a byte that still has k further bytes behind it.

#include <array>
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
  for (uint64_t n = 0; n < 256; ++n) {
    uint64_t c = n << 56;
    for (int bit = 0; bit < 8; ++bit) c = (c & (1ull << 63)) ? (c << 1) ^ kCrc64Polynomial : c << 1;
    t[0][n] = c;
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] << 8) ^ t[0][t[k - 1][n] >> 56];
  return t;
}

inline constexpr Crc32Tables kCrc32 = MakeCrc32Tables();
inline constexpr Crc64Tables kCrc64 = MakeCrc64Tables();

static_assert(kCrc32[0][1] == 0x77073096u && kCrc32[0][128] == 0xEDB88320u, "standard CRC-32 table");
static_assert(kCrc64[0][1] == kCrc64Polynomial, "entry 1 of the CRC-64 table is the polynomial");

}  // namespace crc_tables
