/*
 * Checks the public CRC-32 and CRC-64 calls against fixed values, then compares each faster
 * implementation with a loop that works byte by byte. Two helpers list the implementations this
 * CPU supports, and the comparison tests run those lists over one random buffer and one set of
 * offset and length pairs, whole and in two pieces. The CRC-32 implementations work on the raw
 * register while crc32 takes and returns the finished value, so that comparison converts between
 * the two. The last test depends on an environment variable and is skipped without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/crc_paths.h"

namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc32, CheckValueAtEveryAlignmentAndPiecewise) {
  // The aligned base makes each offset a real misalignment modulo 16; the last one, 15, ends at
  // byte 24 of the 32.
  alignas(16) uint8_t buffer[32];
  for (size_t offset = 0; offset < 16; ++offset) {
    std::memcpy(buffer + offset, kCheck, sizeof kCheck);
    EXPECT_EQ(crc32(0, buffer + offset, 9), 0xCBF43926u) << "offset " << offset;
    // The result for the first four bytes is the previous value for the other five, so pieces
    // chain without undoing a final step.
    EXPECT_EQ(crc32(crc32(0, buffer + offset, 4), buffer + offset + 4, 5), 0xCBF43926u) << "offset " << offset;
  }
}

TEST(Crc32, ZeroLengthReturnsPreviousValue) {
  EXPECT_EQ(crc32(0x12345678u, kCheck, 0), 0x12345678u);
  EXPECT_EQ(crc32(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc32, CalcCrc32TakesWordsAsBytesInMemoryOrder) {
  // The count is in words, so 2 words match 8 bytes. A little-endian CPU holds them as 01 02 03 04
  // D0 C0 B0 A0; both calls read the same memory, so the test holds for either byte order.
  const uint32_t words[2] = {0x04030201u, 0xA0B0C0D0u};
  EXPECT_EQ(CalcCrc32(0, words, 2), crc32(0, reinterpret_cast<const uint8_t*>(words), 8));
  EXPECT_EQ(CalcCrc32(7, words, 0), 7u);
}

// The paths this CPU can run; the byte loop is the definition they are held
// against.
struct Crc32Path {
  const char* name;
  uint32_t (*run)(uint32_t, const uint8_t*, size_t);
};
std::vector<Crc32Path> Crc32PathsOfThisCpu() {
  std::vector<Crc32Path> paths = {{"table", crc_paths::Crc32Sliced}, {"table by 8", crc_paths::Crc32Sliced8}};
  // The check must come first: running an instruction the CPU lacks would end the whole test
  // process.
  if (crc_paths::Crc32ClmulAvailable()) paths.push_back({"clmul", crc_paths::Crc32Clmul});
  if (crc_paths::Crc32Armv8Available()) paths.push_back({"armv8", crc_paths::Crc32Armv8});
  return paths;
}

// Every fast path must agree with the byte loop for any length, alignment and
// starting value, in one call and in two pieces: every alignment of the short
// lengths (the fold and word thresholds and their tails), then long ones
// that cross the stream blocks.
TEST(Crc32, FastPathsEqualTheByteLoop) {
  std::mt19937 random(4);
  // Offsets stay below 64 and random lengths below 70000, so the furthest read ends at 63 + 69999
  // = 70062, inside the buffer.
  std::vector<uint8_t> data(70000 + 64);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  struct Case {
    size_t offset, length;
  };
  std::vector<Case> cases;
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= 300; ++length) cases.push_back({offset, length});
  const size_t long_lengths[] = {1000, 4095, 4096, 4097, 16384 + 24, 65536};
  for (size_t length : long_lengths) cases.push_back({random() % 64, length});
  for (int i = 0; i < 60; ++i) cases.push_back({random() % 64, random() % 70000});
  for (const Crc32Path& path : Crc32PathsOfThisCpu()) {
    for (const Case& c : cases) {
      const uint8_t* p = data.data() + c.offset;
      const uint32_t reg = static_cast<uint32_t>(random());
      const uint32_t expected = crc_paths::Crc32ByteLoop(reg, p, c.length);
      ASSERT_EQ(path.run(reg, p, c.length), expected) << path.name << " " << c.length << "@" << c.offset;
      // The split lies between 0 and length - 1, so the first piece may be empty. Length 0 is
      // taken apart to avoid a modulo by zero.
      const size_t split = c.length ? random() % c.length : 0;
      ASSERT_EQ(path.run(path.run(reg, p, split), p + split, c.length - split), expected)
          << path.name << " " << split << "+" << c.length - split << "@" << c.offset;
    }
  }
  for (const Case& c : cases) {
    const uint32_t reg = static_cast<uint32_t>(random());
    const uint32_t expected = crc_paths::Crc32ByteLoop(reg, data.data() + c.offset, c.length);
    // Passing ~reg makes crc32 start from the register value reg, and its answer is the complement
    // of the loop's. With no bytes it returns its argument, ~reg.
    ASSERT_EQ(crc32(~reg, data.data() + c.offset, static_cast<uint32_t>(c.length)), c.length ? ~expected : ~reg);
  }
}

uint64_t Crc64Of(const uint8_t* data, size_t length) { return Crc64Final(Crc64Update(data, length, 0)); }

TEST(Crc64, KnownValues) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(Crc64Of(abc, 3), 0x99AFE5CB65F1F7AAull);
  // No bytes leave the state at 0, so this value is what the final step makes of 0.
  EXPECT_EQ(Crc64Of(nullptr, 0), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(Crc64Update(abc, 0, 0x1234), 0x1234ull);
}

struct Crc64Path {
  const char* name;
  uint64_t (*run)(const uint8_t*, size_t, uint64_t);
};
std::vector<Crc64Path> Crc64PathsOfThisCpu() {
  std::vector<Crc64Path> paths = {{"table", crc_paths::Crc64Sliced}};
  if (crc_paths::Crc64ClmulAvailable()) paths.push_back({"clmul", crc_paths::Crc64Clmul});
  if (crc_paths::Crc64PmullAvailable()) paths.push_back({"pmull", crc_paths::Crc64Pmull});
  return paths;
}

TEST(Crc64, FastPathsEqualTheByteLoopPiecewiseAndAtAnyAlignment) {
  std::mt19937 random(64);
  std::vector<uint8_t> data(20000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  struct Case {
    size_t offset, length;
  };
  std::vector<Case> cases;
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= 300; ++length) cases.push_back({offset, length});
  // The furthest read ends at 15 + 19983 = 19998, within the 20000 bytes.
  for (int i = 0; i < 40; ++i) cases.push_back({random() % 16, random() % (data.size() - 16)});
  for (const Crc64Path& path : Crc64PathsOfThisCpu()) {
    for (const Case& c : cases) {
      const uint8_t* p = data.data() + c.offset;
      const uint64_t state = (uint64_t{random()} << 32) | random();
      const uint64_t expected = crc_paths::Crc64ByteLoop(p, c.length, state);
      ASSERT_EQ(path.run(p, c.length, state), expected) << path.name << " " << c.length << "@" << c.offset;
      const size_t split = c.length ? random() % c.length : 0;
      // The state is the last argument here: the inner call covers the first piece and its result
      // starts the second.
      ASSERT_EQ(path.run(p + split, c.length - split, path.run(p, split, state)), expected)
          << path.name << " " << split << "+" << c.length - split << "@" << c.offset;
    }
  }
  for (const Case& c : cases) {
    const uint64_t expected = crc_paths::Crc64ByteLoop(data.data() + c.offset, c.length, 7);
    ASSERT_EQ(Crc64Update(data.data() + c.offset, c.length, 7), expected) << c.length << "@" << c.offset;
  }
}

// The cross builds run this suite again under emulated CPU models with and
// without the CRC32 and PMULL instructions (crc.cmake), naming the paths
// that the public calls must take on each.
TEST(CrcPaths, PublicCallsTakeThePathsExpectedOnThisCpu) {
  const char* expected = std::getenv("UPDATER_EXPECT_CRC_PATHS");
  if (expected == nullptr) GTEST_SKIP() << "no UPDATER_EXPECT_CRC_PATHS for this run";
  EXPECT_EQ(std::string("crc32:") + crc_paths::Crc32PathName() + ",crc64:" + crc_paths::Crc64PathName(), expected);
}

}  // namespace
