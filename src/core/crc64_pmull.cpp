// CRC-64 (most significant bit first) by the ARMv8 PMULL instruction, folded
// as on x86-64 (crc64_clmul.cpp): each 16-byte piece, byte-reversed, is a
// polynomial whose bit j is the coefficient of x^j; the input is folded 64
// bytes at a time into four lanes, the lanes into one 128-bit remainder
// congruent to the message, and that remainder runs through the table from
// a zero register. Built for ARMv8 with the crypto extension; it runs only
// where Crc64PmullAvailable() says so (crc_arm_cpu.cpp).

#include "core/crc_paths.h"

// Little-endian only: the lanes below are read as the bytes lie in memory.
#if (defined(__aarch64__) || defined(__arm__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#if !defined(__ARM_FEATURE_CRYPTO) && !defined(__ARM_FEATURE_AES)
#error "crc64_pmull.cpp is built with the crypto extension (src/CMakeLists.txt)"
#endif

#include <arm_neon.h>

#include "core/crc64_folding.h"
#include "core/crc_tables.h"

namespace crc_paths {

namespace {

using fold::kX128;
using fold::kX192;
using fold::kX512;
using fold::kX576;

// The low half's constant in lane 0, the high half's in lane 1.
inline poly64x2_t Constants(uint64_t low, uint64_t high) { return vcombine_p64(vcreate_p64(low), vcreate_p64(high)); }

// lane · x^(distance): high half times one constant, low half times the other.
inline uint8x16_t Fold(uint8x16_t lane, poly64x2_t constants) {
  const poly64x2_t halves = vreinterpretq_p64_u8(lane);
  const poly128_t high = vmull_high_p64(halves, constants);
  const poly128_t low = vmull_p64(vgetq_lane_p64(halves, 0), vgetq_lane_p64(constants, 0));
  return veorq_u8(vreinterpretq_u8_p128(high), vreinterpretq_u8_p128(low));
}

// All sixteen bytes in reverse order.
inline uint8x16_t Reverse(uint8x16_t bytes) {
  const uint8x16_t halves_reversed = vrev64q_u8(bytes);
  return vextq_u8(halves_reversed, halves_reversed, 8);
}

inline uint8x16_t LoadReversed(const uint8_t* p) { return Reverse(vld1q_u8(p)); }

void FoldBlocks(const uint8_t* data, size_t length, uint64_t state, uint8_t remainder[16]) {
  // length is a multiple of 16 and at least 64; the register enters with
  // the first eight bytes, the high half of the first piece.
  const uint8x16_t entry = vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(0), vcreate_u64(state)));
  uint8x16_t x0 = veorq_u8(LoadReversed(data), entry);
  uint8x16_t x1 = LoadReversed(data + 16);
  uint8x16_t x2 = LoadReversed(data + 32);
  uint8x16_t x3 = LoadReversed(data + 48);
  data += 64;
  length -= 64;
  const poly64x2_t by4 = Constants(kX512, kX576);
  while (length >= 64) {
    x0 = veorq_u8(Fold(x0, by4), LoadReversed(data));
    x1 = veorq_u8(Fold(x1, by4), LoadReversed(data + 16));
    x2 = veorq_u8(Fold(x2, by4), LoadReversed(data + 32));
    x3 = veorq_u8(Fold(x3, by4), LoadReversed(data + 48));
    data += 64;
    length -= 64;
  }
  const poly64x2_t by1 = Constants(kX128, kX192);
  uint8x16_t x = veorq_u8(Fold(x0, by1), x1);
  x = veorq_u8(Fold(x, by1), x2);
  x = veorq_u8(Fold(x, by1), x3);
  for (; length >= 16; data += 16, length -= 16) x = veorq_u8(Fold(x, by1), LoadReversed(data));
  vst1q_u8(remainder, Reverse(x));
}

}  // namespace

uint64_t Crc64Pmull(const uint8_t* data, size_t length, uint64_t state) {
  return fold::Crc64Folded(data, length, state, FoldBlocks);
}

}  // namespace crc_paths

#else

namespace crc_paths {

uint64_t Crc64Pmull(const uint8_t* data, size_t length, uint64_t state) { return Crc64Sliced(data, length, state); }

}  // namespace crc_paths

#endif
