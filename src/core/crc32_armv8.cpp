// CRC-32 by the ARMv8 CRC32 instructions (crc32b/h/w/x compute exactly this
// reflected polynomial, 0xEDB88320; the crc32c ones are another). Eight
// bytes per instruction, in four 1 KiB streams side by side so that no
// instruction waits for the one before, joined as the table fallback joins
// its streams. Built for ARMv8 with the CRC extension; it runs only where
// Crc32Armv8Available() says so (crc_arm_cpu.cpp), and holds nothing else
// that could run before that check.

#include "core/crc_paths.h"

#if defined(__aarch64__) || defined(__arm__)

#if !defined(__ARM_FEATURE_CRC32)
#error "crc32_armv8.cpp is built with the CRC extension (src/CMakeLists.txt)"
#endif

#include <arm_acle.h>

#include <cstring>

#include "core/crc_tables.h"

namespace crc_paths {

namespace {

// Eight bytes as the instruction takes them: the first byte is the lowest.
inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

}  // namespace

uint32_t Crc32Armv8(uint32_t reg, const uint8_t* data, size_t length) {
  // Single bytes up to an 8-byte boundary: no word load then crosses one.
  for (; length != 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0; --length) reg = __crc32b(reg, *data++);

  // A stream's register starts from 0, so it is the CRC of its own bytes;
  // the CRC of the whole is each register advanced over the streams after it.
  constexpr size_t kStream = crc_tables::kCrc32StreamBytes;
  while (length >= 4 * kStream) {
    uint32_t r0 = reg, r1 = 0, r2 = 0, r3 = 0;
    for (size_t i = 0; i < kStream; i += 8) {
      r0 = __crc32d(r0, LoadLittle64(data + i));
      r1 = __crc32d(r1, LoadLittle64(data + kStream + i));
      r2 = __crc32d(r2, LoadLittle64(data + 2 * kStream + i));
      r3 = __crc32d(r3, LoadLittle64(data + 3 * kStream + i));
    }
    using crc_tables::Crc32OverStream;
    reg = Crc32OverStream(Crc32OverStream(Crc32OverStream(r0) ^ r1) ^ r2) ^ r3;
    data += 4 * kStream;
    length -= 4 * kStream;
  }

  for (; length >= 8; data += 8, length -= 8) reg = __crc32d(reg, LoadLittle64(data));
  if (length & 4) {
    uint32_t word;
    std::memcpy(&word, data, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    reg = __crc32w(reg, word);
    data += 4;
  }
  if (length & 2) {
    reg = __crc32h(reg, static_cast<uint16_t>(data[0] | (data[1] << 8)));
    data += 2;
  }
  if (length & 1) reg = __crc32b(reg, *data);
  return reg;
}

}  // namespace crc_paths

#else

namespace crc_paths {

uint32_t Crc32Armv8(uint32_t reg, const uint8_t* data, size_t length) { return Crc32Sliced(reg, data, length); }

}  // namespace crc_paths

#endif
