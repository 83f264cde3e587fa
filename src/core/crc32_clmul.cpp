// CRC-32 by carry-less multiplication: the input is folded 64 bytes at a time
// into four 128-bit lanes, the lanes into one, and the last 128 bits reduced
// to 32 by a Barrett step. Chosen at run time; every other CPU takes the
// sliced tables.

#include "core/crc_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace crc_paths {

namespace {

// Powers of x modulo the reflected polynomial, as folding needs them.
constexpr uint64_t kFold4Low = 0x154442bd4;   // x^(4*128+32) mod P
constexpr uint64_t kFold4High = 0x1c6e41596;  // x^(4*128-32) mod P
constexpr uint64_t kFold1Low = 0x1751997d0;   // x^(128+32) mod P
constexpr uint64_t kFold1High = 0x0ccaa009e;  // x^(128-32) mod P
constexpr uint64_t kFold64 = 0x163cd6124;     // x^64 mod P
constexpr uint64_t kPolynomial = 0x1DB710641;
constexpr uint64_t kBarrett = 0x1F7011641;    // floor(x^64 / P)

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i k) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(low, high);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(uint32_t reg, const uint8_t* data,
                                                             size_t length) {
  // length is a multiple of 16 and at least 64.
  const __m128i* p = reinterpret_cast<const __m128i*>(data);
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(p + 0), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = _mm_loadu_si128(p + 1);
  __m128i x2 = _mm_loadu_si128(p + 2);
  __m128i x3 = _mm_loadu_si128(p + 3);
  p += 4;
  length -= 64;

  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4High), static_cast<long long>(kFold4Low));
  while (length >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k4), _mm_loadu_si128(p + 0));
    x1 = _mm_xor_si128(Fold(x1, k4), _mm_loadu_si128(p + 1));
    x2 = _mm_xor_si128(Fold(x2, k4), _mm_loadu_si128(p + 2));
    x3 = _mm_xor_si128(Fold(x3, k4), _mm_loadu_si128(p + 3));
    p += 4;
    length -= 64;
  }

  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1High), static_cast<long long>(kFold1Low));
  __m128i x = _mm_xor_si128(Fold(x0, k1), x1);
  x = _mm_xor_si128(Fold(x, k1), x2);
  x = _mm_xor_si128(Fold(x, k1), x3);
  while (length >= 16) {
    x = _mm_xor_si128(Fold(x, k1), _mm_loadu_si128(p));
    ++p;
    length -= 16;
  }

  // 128 -> 96 bits (appending the 32 zero bits of the CRC's definition).
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k1, 0x10), _mm_srli_si128(x, 8));
  // 96 -> 64 bits.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00), _mm_srli_si128(x, 4));
  // Barrett reduction 64 -> 32 bits.
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(kBarrett), static_cast<long long>(kPolynomial));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

}  // namespace

bool Crc32ClmulAvailable() {
  // crc32 is exported, so a library may call it from its constructor, before
  // the program's own constructors have probed the CPU.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

uint32_t Crc32Clmul(uint32_t reg, const uint8_t* data, size_t length) {
  if (length < 64) return Crc32Sliced(reg, data, length);
  const size_t bulk = length & ~size_t{15};
  reg = FoldBlocks(reg, data, bulk);
  return Crc32Sliced(reg, data + bulk, length - bulk);
}

}  // namespace crc_paths

#else

namespace crc_paths {

bool Crc32ClmulAvailable() { return false; }
uint32_t Crc32Clmul(uint32_t reg, const uint8_t* data, size_t length) {
  return Crc32Sliced(reg, data, length);
}

}  // namespace crc_paths

#endif
