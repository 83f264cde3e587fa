// Entry 63 (v10240514): two audio profiles become one, their levels a master
// level and relative levels, and {mode, rate} one mode code.
#include <gtest/gtest.h>

#include <climits>

#include "late_steps_util.h"

namespace {

using namespace late_test;

constexpr uint32_t kVersion = 0x10240514;
constexpr uint32_t kFirst = 1036;
constexpr uint32_t kSecond = 15016;

struct Profile {
  uint32_t value1;
  int32_t level;
  uint32_t value3;
  int32_t value4;
  uint8_t flag;
  std::string text;
};

void PutProfile(Record& r, uint32_t at, const Profile& p) {
  PutU32(r, at, p.value1);
  PutI32(r, at + 4, p.level);
  PutU32(r, at + 8, p.value3);
  PutI32(r, at + 12, p.value4);
  r[at + 16] = p.flag;
  std::fill(&r[at + 17], &r[at + 17] + 1024, 0);
  PutText(r, at + 17, p.text);
  for (uint32_t i = 0; i < 5; ++i) r[at + 1041 + i] = static_cast<uint8_t>(p.value1 + i);
  r[at + 1046] = r[at + 1047] = 0;
}

// A 0x10240503 record with its fresh profiles, mode 1 and rate 8000.
Record OlderRecord(const Profile& first = {13, 10, 0, 2, 0, "first"},
                   const Profile& second = {14, 8, 0, 2, 0, "second"}, uint32_t mode = 1,
                   uint32_t rate = 8000) {
  Record r = Patterned(16600);
  PutProfile(r, kFirst, first);
  PutProfile(r, kSecond, second);
  PutU32(r, 16160, mode);
  PutU32(r, 16164, rate);
  r[16202] = r[16203] = 0;
  return r;
}

std::vector<uint32_t> LevelBlock(const Record& newer) {
  std::vector<uint32_t> block;
  for (size_t i = 0; i < 7; ++i) block.push_back(GetU32(newer, 15016 + 4 * i));
  return block;
}

TEST(LateAudioProfile, FreshProfilesMergeIntoOne) {
  Record older = OlderRecord();
  Record newer = Up(kVersion, older);
  EXPECT_EQ(GetU32(newer, 1036), 15u);
  EXPECT_EQ(GetI32(newer, 1040), 10);
  EXPECT_EQ(LevelBlock(newer), (std::vector<uint32_t>{13, 15, 14, 12, 15, 13, 15}));
  EXPECT_EQ(GetU32(newer, 15140), 1u);
  EXPECT_EQ(GetU32(newer, 15144), 15u);
  EXPECT_TRUE(AllZero(newer, 2082, 2));
  EXPECT_TRUE(AllZero(newer, 15182, 2));
  // The copied stretches.
  EXPECT_TRUE(std::equal(&newer[0], &newer[1036], &older[0]));
  EXPECT_TRUE(std::equal(&newer[2084], &newer[2084] + 12932, &older[2084]));
  EXPECT_TRUE(std::equal(&newer[15044], &newer[15044] + 96, &older[16064]));
  EXPECT_TRUE(std::equal(&newer[15148], &newer[15148] + 34, &older[16168]));
  EXPECT_TRUE(std::equal(&newer[15184], &newer[15184] + 396, &older[16204]));

  // Down: both profiles come back as copies of the kept one, levels 10 and 8.
  Record back = Down(kVersion, newer);
  EXPECT_EQ(GetU32(back, kFirst), 13u);
  EXPECT_EQ(GetI32(back, kFirst + 4), 10);
  EXPECT_EQ(GetU32(back, kSecond), 14u);
  EXPECT_EQ(GetI32(back, kSecond + 4), 8);
  EXPECT_EQ(GetText(back, kFirst + 17, 1024), "second");
  EXPECT_TRUE(std::equal(&back[kFirst + 8], &back[kFirst] + 1048, &back[kSecond + 8]));
  EXPECT_EQ(GetU32(back, 16160), 1u);
  EXPECT_EQ(GetU32(back, 16164), 8000u);
  EXPECT_TRUE(std::equal(&back[2084], &back[2084] + 12932, &older[2084]));
  EXPECT_TRUE(std::equal(&back[16168], back.data() + back.size(), &older[16168]));
}

TEST(LateAudioProfile, KeepsTheFirstProfileOnlyWhenOnlyItIsSet) {
  const struct { int32_t first_value4, second_value4; bool keeps_first; } kCases[] = {
      {2, -1, true}, {2, 2, false}, {-1, 2, false}, {-1, -1, false}, {0, -1, true}};
  for (const auto& c : kCases) {
    Record older = OlderRecord({13, 10, 21, c.first_value4, 1, "first"},
                               {14, 8, 22, c.second_value4, 2, "second"});
    Record newer = Up(kVersion, older);
    uint32_t kept = c.keeps_first ? kFirst : kSecond;
    SCOPED_TRACE(testing::Message() << c.first_value4 << " " << c.second_value4);
    EXPECT_EQ(GetU32(newer, 1044), GetU32(older, kept + 8));
    EXPECT_EQ(GetI32(newer, 1048), GetI32(older, kept + 12));
    EXPECT_EQ(newer[1052], older[kept + 16]);
    EXPECT_EQ(GetText(newer, 1053, 1024), c.keeps_first ? "first" : "second");
    EXPECT_TRUE(std::equal(&newer[2077], &newer[2077] + 5, &older[kept + 1041]));
  }
}

TEST(LateAudioProfile, LevelsBecomeAMasterAndRelativeLevels) {
  const struct {
    int32_t a, b;               // levels of the first and the second profile
    int32_t master, rel_a, rel_b;
    int32_t down_a, down_b;     // the levels that the down step gives back
  } kCases[] = {
      {10, 8, 10, 15, 12, 10, 8},
      {8, 10, 10, 12, 15, 8, 10},
      {9, 9, 9, 15, 15, 9, 9},      // equal levels
      {0, 0, 0, 15, 0, 0, 0},
      {0, 7, 7, 0, 15, 0, 7},       // a level of 0 stays 0 for the quieter one
      {7, 0, 7, 15, 0, 7, 0},
      {15, 1, 15, 15, 1, 15, 1},
      {15, 14, 15, 15, 14, 15, 14},
      {3, 2, 3, 15, 10, 3, 2},
      {15, 7, 15, 15, 7, 15, 7},
  };
  for (const auto& c : kCases) {
    Record older = OlderRecord({13, c.a, 0, 2, 0, "x"}, {14, c.b, 0, 2, 0, "y"});
    Record newer = Up(kVersion, older);
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    EXPECT_EQ(GetI32(newer, 1040), c.master);
    EXPECT_EQ(GetI32(newer, 15020), c.rel_a);
    EXPECT_EQ(GetI32(newer, 15028), c.rel_b);
    EXPECT_EQ(GetI32(newer, 15032), c.rel_a);
    Record back = Down(kVersion, newer);
    EXPECT_EQ(GetI32(back, kFirst + 4), c.down_a);
    EXPECT_EQ(GetI32(back, kSecond + 4), c.down_b);
  }
}

// Levels far outside 0..15 still give defined results.
TEST(LateAudioProfile, ExtremeLevelsStayDefined) {
  const int32_t kLevels[] = {INT_MIN, -16, -1, 1, 16, INT_MAX};
  for (int32_t a : kLevels) {
    for (int32_t b : kLevels) {
      Record newer = Up(kVersion, OlderRecord({13, a, 0, 2, 0, "x"}, {14, b, 0, 2, 0, "y"}));
      EXPECT_EQ(GetI32(newer, 1040), a >= b ? a : b);
      EXPECT_LE(GetI32(newer, 15020), 15);
      EXPECT_LE(GetI32(newer, 15028), 15);
      Record back = Down(kVersion, newer);
      EXPECT_LE(std::min(GetI32(back, kFirst + 4), GetI32(back, kSecond + 4)), 15);
    }
  }
}

TEST(LateAudioProfile, ModeAndRateBecomeAModeCode) {
  const struct { uint32_t mode, rate, code, down_mode, down_rate; } kCases[] = {
      {1, 8000, 1, 1, 8000},  {0, 8000, 0, 0, 8000},   {2, 8000, 2, 2, 8000},
      {7, 8000, 7, 7, 8000},  {4, 8000, 4, 1, 16000},  {1, 16000, 4, 1, 16000},
      {2, 16000, 5, 2, 16000}, {0, 16000, 3, 0, 16000}, {7, 16000, 0, 0, 8000},
      {3, 44100, 0, 0, 8000}, {1, 0, 4, 1, 16000},
  };
  for (const auto& c : kCases) {
    Record newer = Up(kVersion, OlderRecord({13, 10, 0, 2, 0, "x"}, {14, 8, 0, 2, 0, "y"}, c.mode, c.rate));
    EXPECT_EQ(GetU32(newer, 15140), c.code) << c.mode << " " << c.rate;
    Record back = Down(kVersion, newer);
    EXPECT_EQ(GetU32(back, 16160), c.down_mode) << c.mode << " " << c.rate;
    EXPECT_EQ(GetU32(back, 16164), c.down_rate) << c.mode << " " << c.rate;
  }
}

}  // namespace
