// CRC-64 (most significant bit first) by carry-less multiplication. Each
// 16-byte piece, byte-reversed, is a polynomial whose bit j is the
// coefficient of x^j; the input is folded 64 bytes at a time into four
// lanes, the lanes into one 128-bit remainder congruent to the message, and
// that remainder runs through the table from a zero register: the same
// register as the whole message gives. Chosen at run time.

#include "core/crc_paths.h"
#include "core/crc64_folding.h"
#include "core/crc_tables.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace crc_paths {

namespace {

using fold::kX128;
using fold::kX192;
using fold::kX512;
using fold::kX576;

// lane · x^(distance): high half times one constant, low half times the other.
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x11), _mm_clmulepi64_si128(lane, constants, 0x00));
}

__attribute__((target("pclmul,ssse3"))) inline __m128i LoadReversed(const uint8_t* p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

__attribute__((target("pclmul,ssse3"))) void FoldBlocks(const uint8_t* data, size_t length, uint64_t state,
                                                         uint8_t remainder[16]) {
  // length is a multiple of 16 and at least 64; the register enters with
  // the first eight bytes.
  __m128i x0 = _mm_xor_si128(LoadReversed(data), _mm_set_epi64x(static_cast<long long>(state), 0));
  __m128i x1 = LoadReversed(data + 16);
  __m128i x2 = LoadReversed(data + 32);
  __m128i x3 = LoadReversed(data + 48);
  data += 64;
  length -= 64;
  const __m128i by4 = _mm_set_epi64x(static_cast<long long>(kX576), static_cast<long long>(kX512));
  while (length >= 64) {
    x0 = _mm_xor_si128(Fold(x0, by4), LoadReversed(data));
    x1 = _mm_xor_si128(Fold(x1, by4), LoadReversed(data + 16));
    x2 = _mm_xor_si128(Fold(x2, by4), LoadReversed(data + 32));
    x3 = _mm_xor_si128(Fold(x3, by4), LoadReversed(data + 48));
    data += 64;
    length -= 64;
  }
  const __m128i by1 = _mm_set_epi64x(static_cast<long long>(kX192), static_cast<long long>(kX128));
  __m128i x = _mm_xor_si128(Fold(x0, by1), x1);
  x = _mm_xor_si128(Fold(x, by1), x2);
  x = _mm_xor_si128(Fold(x, by1), x3);
  while (length >= 16) {
    x = _mm_xor_si128(Fold(x, by1), LoadReversed(data));
    data += 16;
    length -= 16;
  }
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), _mm_shuffle_epi8(x, reverse));
}

}  // namespace

bool Crc64ClmulAvailable() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3"); }

uint64_t Crc64Clmul(const uint8_t* data, size_t length, uint64_t state) {
  return fold::Crc64Folded(data, length, state, FoldBlocks);
}

}  // namespace crc_paths

#else

namespace crc_paths {

bool Crc64ClmulAvailable() { return false; }
uint64_t Crc64Clmul(const uint8_t* data, size_t length, uint64_t state) { return Crc64Sliced(data, length, state); }

}  // namespace crc_paths

#endif
