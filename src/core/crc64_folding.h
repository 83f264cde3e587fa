#pragma once
// What CRC-64 folding by carry-less multiplication shares between the x86-64
// and the ARM path: the constants, powers of x modulo the polynomial
// computed at compile time, and the frame around the folding. A 128-bit
// lane moved forward by n bits is its high half times x^(n+64) plus its low
// half times x^n.

#include <cstddef>
#include <cstdint>

#include "core/crc_paths.h"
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

// Folds whole 16-byte pieces (length a multiple of 16, at least 64) from the
// register state into a 16-byte remainder congruent to them.
using FoldBlocksFunction = void (*)(const uint8_t* data, size_t length, uint64_t state, uint8_t remainder[16]);

// The CRC-64 with the bulk folded and the remainder and the tail through the
// tables; short inputs through the tables alone.
inline uint64_t Crc64Folded(const uint8_t* data, size_t length, uint64_t state, FoldBlocksFunction fold_blocks) {
  if (length < 64) return Crc64Sliced(data, length, state);
  const size_t bulk = length & ~size_t{15};
  uint8_t remainder[16];
  fold_blocks(data, bulk, state, remainder);
  return Crc64Sliced(data + bulk, length - bulk, Crc64Sliced(remainder, sizeof remainder, 0));
}

}  // namespace crc_paths::fold
