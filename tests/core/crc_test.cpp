#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/crc.h"
#include "core/crc_paths.h"

namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc32, CheckValueAtEveryAlignmentAndPiecewise) {
  alignas(16) uint8_t buffer[32];
  for (size_t offset = 0; offset < 16; ++offset) {
    std::memcpy(buffer + offset, kCheck, sizeof kCheck);
    EXPECT_EQ(crc32(0, buffer + offset, 9), 0xCBF43926u) << "offset " << offset;
    EXPECT_EQ(crc32(crc32(0, buffer + offset, 4), buffer + offset + 4, 5), 0xCBF43926u) << "offset " << offset;
  }
}

TEST(Crc32, ZeroLengthReturnsPreviousValue) {
  EXPECT_EQ(crc32(0x12345678u, kCheck, 0), 0x12345678u);
  EXPECT_EQ(crc32(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc32, CalcCrc32TakesWordsAsBytesInMemoryOrder) {
  const uint32_t words[2] = {0x04030201u, 0xA0B0C0D0u};
  EXPECT_EQ(CalcCrc32(0, words, 2), crc32(0, reinterpret_cast<const uint8_t*>(words), 8));
  EXPECT_EQ(CalcCrc32(7, words, 0), 7u);
}

// Every fast path must agree with the byte loop for any length, alignment and
// starting value; lengths cover the fold thresholds (16, 64) and their tails.
TEST(Crc32, FastPathsEqualTheByteLoop) {
  std::mt19937 random(4);
  std::vector<uint8_t> data(70000 + 64);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  std::vector<size_t> lengths = {0, 1, 3, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 255, 1000, 4095, 65536};
  for (int i = 0; i < 60; ++i) lengths.push_back(random() % 70000);
  for (size_t length : lengths) {
    const size_t offset = random() % 64;
    const uint32_t reg = static_cast<uint32_t>(random());
    const uint32_t expected = crc_paths::Crc32ByteLoop(reg, data.data() + offset, length);
    EXPECT_EQ(crc_paths::Crc32Sliced(reg, data.data() + offset, length), expected) << length << "@" << offset;
    EXPECT_EQ(crc_paths::Crc32Clmul(reg, data.data() + offset, length), expected) << length << "@" << offset;
    EXPECT_EQ(crc32(~reg, data.data() + offset, static_cast<uint32_t>(length)), length ? ~expected : ~reg);
  }
}

uint64_t Crc64Of(const uint8_t* data, size_t length) { return Crc64Final(Crc64Update(data, length, 0)); }

TEST(Crc64, KnownValues) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(Crc64Of(abc, 3), 0x99AFE5CB65F1F7AAull);
  EXPECT_EQ(Crc64Of(nullptr, 0), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(Crc64Update(abc, 0, 0x1234), 0x1234ull);
}

TEST(Crc64, FastPathsEqualTheByteLoopPiecewiseAndAtAnyAlignment) {
  std::mt19937 random(64);
  std::vector<uint8_t> data(20000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  const size_t lengths[] = {0, 15, 16, 63, 64, 65, 79, 80, 127, 128, 255, 256, 257};
  for (int i = 0; i < 60; ++i) {
    const size_t offset = random() % 16;
    const size_t length = i < 13 ? lengths[i] : random() % (data.size() - 16);
    const size_t split = length ? random() % length : 0;
    const uint64_t expected = crc_paths::Crc64ByteLoop(data.data() + offset, length, 0);
    EXPECT_EQ(crc_paths::Crc64Sliced(data.data() + offset, length, 0), expected);
    EXPECT_EQ(crc_paths::Crc64Clmul(data.data() + offset, length, 0), expected) << length << "@" << offset;
    const uint64_t state = (uint64_t{random()} << 32) | random();
    EXPECT_EQ(crc_paths::Crc64Clmul(data.data() + offset, length, state),
              crc_paths::Crc64ByteLoop(data.data() + offset, length, state)) << length << "@" << offset;
    const uint64_t first = Crc64Update(data.data() + offset, split, 0);
    EXPECT_EQ(Crc64Update(data.data() + offset + split, length - split, first), expected);
  }
}

}  // namespace
