#pragma once
// The constants of CRC-64 folding by carry-less multiplication, shared by
// the x86-64 and the ARM path: powers of x modulo the polynomial, computed
// at compile time. A 128-bit lane moved forward by n bits is its high half
// times x^(n+64) plus its low half times x^n.

#include <cstdint>

#include "core/crc_tables.h"

namespace crc_paths::fold {

constexpr uint64_t PowerOfX(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & (1ull << 63)) ? (r << 1) ^ crc_tables::kCrc64Polynomial : r << 1;
  return r;
}

inline constexpr uint64_t kX128 = PowerOfX(128);  // one lane on
inline constexpr uint64_t kX192 = PowerOfX(192);
inline constexpr uint64_t kX512 = PowerOfX(512);  // four lanes on
inline constexpr uint64_t kX576 = PowerOfX(576);

}  // namespace crc_paths::fold
