// The fast ways of computing the checksums held against the one-byte-a-step
// definition, on arbitrary data at any alignment and from any register, and
// the public calls against their contracts (complement on entry and exit,
// piecewise feeding, the word form, zlib's null buffer).
//
// Input: one byte of misalignment (low 4 bits), one byte that says where a
// piecewise feed splits the data, four bytes of a CRC-32 register, eight of a
// CRC-64 state, then the data.
#include <cstring>
#include <memory>
#include <vector>

#include "core/crc.h"
#include "core/crc_paths.h"
#include "fuzz_input.h"
#include "fuzz_target.h"

FUZZ_TARGET(crc_paths_fuzz) {
  FuzzInput in(data, size);
  const size_t misalignment = in.Byte() & 0x0F;
  const uint8_t split_choice = in.Byte();
  const uint32_t reg = in.Little32();
  const uint64_t state = in.Little64();
  const std::vector<uint8_t> bytes = in.Rest();
  const size_t length = bytes.size();

  // Exactly as long as needed, so that a read past the end is seen.
  std::unique_ptr<uint8_t[]> area(new uint8_t[misalignment + length]);
  uint8_t* const at = area.get() + misalignment;
  if (length > 0) std::memcpy(at, bytes.data(), length);

  const uint32_t crc32_reference = crc_paths::Crc32ByteLoop(reg, at, length);
  FUZZ_CHECK(crc_paths::Crc32Sliced(reg, at, length) == crc32_reference);
  FUZZ_CHECK(crc_paths::Crc32Sliced8(reg, at, length) == crc32_reference);
  if (crc_paths::Crc32ClmulAvailable()) FUZZ_CHECK(crc_paths::Crc32Clmul(reg, at, length) == crc32_reference);
  const uint64_t crc64_reference = crc_paths::Crc64ByteLoop(at, length, state);
  FUZZ_CHECK(crc_paths::Crc64Sliced(at, length, state) == crc64_reference);
  if (crc_paths::Crc64ClmulAvailable()) FUZZ_CHECK(crc_paths::Crc64Clmul(at, length, state) == crc64_reference);

  // The public CRC-32: the register complemented on entry and exit, only the
  // low 32 bits of the previous value counted, none above them returned.
  const auto n = static_cast<unsigned int>(length);
  const unsigned long whole = crc32(reg, at, n);
  FUZZ_CHECK(whole == (crc_paths::Crc32ByteLoop(~reg, at, length) ^ 0xFFFFFFFFu));
  if (length > 0) {
    // Bits above the low 32, where an unsigned long has them.
    const unsigned long high = sizeof(unsigned long) > 4 ? static_cast<unsigned long>(0xABCD000000000000ull) : 0ul;
    FUZZ_CHECK(crc32(high | reg, at, n) == whole);
    FUZZ_CHECK(crc32(reg, nullptr, n) == 0);
  }
  const size_t split = length * split_choice / 255;
  const auto first = static_cast<unsigned int>(split);
  FUZZ_CHECK(crc32(crc32(reg, at, first), at + split, n - first) == whole);
  FUZZ_CHECK(Crc64Update(at + split, length - split, Crc64Update(at, split, state)) == Crc64Update(at, length, state));
  FUZZ_CHECK(Crc64Update(at, length, state) == crc64_reference);

  // The word form takes the words' bytes in memory order.
  std::vector<uint32_t> words(length / 4);
  if (!words.empty()) std::memcpy(words.data(), at, words.size() * 4);
  FUZZ_CHECK(CalcCrc32(reg, words.data(), static_cast<uint32_t>(words.size())) ==
             crc32(reg, at, static_cast<unsigned int>(words.size() * 4)));
  return 0;
}
