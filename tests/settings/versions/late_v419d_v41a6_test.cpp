// Entries 36..44 (v0000419E..v000041A6): the flag reduced on the way down,
// new defaults, the print script's old default, the three records and the
// STUN block, and the audio levels' new scale.
#include <gtest/gtest.h>

#include <climits>

#include "late_steps_util.h"

namespace {

using namespace late_test;

TEST(LateV419dToV41a6, Entry36DownKeepsOnlyOneAsOne) {
  const struct { uint8_t stored, older; } kCases[] = {{1, 1}, {0, 0}, {2, 0}, {255, 0}};
  for (const auto& c : kCases) {
    Record newer = Patterned(16088);
    newer[14708] = c.stored;
    Record older = Down(0x419E, newer);
    EXPECT_EQ(older[14708], c.older) << int{c.stored};
    newer[14708] = c.older;
    EXPECT_EQ(older, newer) << "every other byte is carried";
  }
  EXPECT_EQ(Up(0x419E, Patterned(16088)), Patterned(16088));
}

TEST(LateV419dToV41a6, Entry37SetsNewDefaultsAndCutsLongTexts) {
  Record older = Patterned(16088);  // no zero byte: every text runs to the end of its field
  Record newer = Up(0x419F, older);
  const uint32_t kDefaults[] = {10, 10, 10, 10, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(GetU32(newer, 14656 + 4 * i), kDefaults[i]);
  EXPECT_EQ(GetU32(newer, 14688), 1u);
  for (size_t text : {13872u, 14128u, 14384u}) {
    EXPECT_EQ(GetText(newer, text, 256), std::string(&older[text], &older[text] + 255));
    EXPECT_EQ(newer[text + 255], 0);
  }
  EXPECT_TRUE(std::equal(newer.begin() + 14692, newer.end(), older.begin() + 14708));

  Record back = Down(0x419F, newer);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(GetU32(back, 14656 + 4 * i), kDefaults[i]);
  EXPECT_TRUE(AllZero(back, 14688, 20));
  EXPECT_TRUE(std::equal(back.begin() + 14708, back.end(), older.begin() + 14708));
}

TEST(LateV419dToV41a6, Entries39And40InsertAndRemoveTheSameValue) {
  Record older = Patterned(16072);
  Record inserted = Up(0x41A1, older);
  EXPECT_EQ(GetU32(inserted, 14692), 100u);
  EXPECT_EQ(inserted[14696], older[14692]);
  EXPECT_EQ(Up(0x41A2, inserted), Down(0x41A1, inserted));
  EXPECT_EQ(Down(0x41A2, Up(0x41A2, inserted)), inserted);
}

TEST(LateV419dToV41a6, Entry42TouchesOnlyTheOldDefaultScript) {
  const std::string kOld = "void unlock_command(){wait(3000);print(\"\");}";
  const struct { std::string stored, up, down; } kCases[] = {
      {kOld, "", kOld},                          // cleared, and back on the way down
      {kOld + " ", kOld + " ", kOld + " "},      // one extra space keeps it
      {"print(\"mine\");", "print(\"mine\");", "print(\"mine\");"},
      {"", "", kOld},                            // an empty script gets the default
  };
  for (const auto& c : kCases) {
    Record record(16072, 0);
    record[8407] = 0x5A;
    PutText(record, 8408, c.stored);
    record[9000] = 0x77;
    Record up = Up(0x41A4, record);
    EXPECT_EQ(GetText(up, 8408, 1536), c.up) << c.stored;
    EXPECT_EQ(up[8407], 0x5A);
    EXPECT_EQ(up[9000], 0x77);
    Record down = Down(0x41A4, record);
    EXPECT_EQ(GetText(down, 8408, 1536), c.down) << c.stored;
    EXPECT_EQ(down[9000], 0x77);
  }
}

TEST(LateV419dToV41a6, Entry43InsertsOneByteInEachRecordAndTheStunBlock) {
  Record older = Patterned(16072);
  Record newer = Up(0x41A5, older);
  const struct { uint32_t record; uint8_t inserted; } kRecords[] = {{2200, 0}, {2220, 0}, {2240, 1}};
  for (const auto& r : kRecords) {
    EXPECT_TRUE(std::equal(&newer[r.record], &newer[r.record] + 13, &older[r.record]));
    EXPECT_EQ(newer[r.record + 13], r.inserted);
    EXPECT_TRUE(std::equal(&newer[r.record + 14], &newer[r.record] + 18, &older[r.record + 13]));
    EXPECT_TRUE(AllZero(newer, r.record + 18, 2));
  }
  EXPECT_EQ(GetText(newer, 16072, 256).size(), 28u);
  EXPECT_EQ(GetText(newer, 16072, 256).rfind("stun:", 0), 0u);
  EXPECT_EQ(GetText(newer, 16072, 256).substr(22), ":19302");
  EXPECT_TRUE(AllZero(newer, 16072 + 28, 320 - 28));

  Record back = Down(0x41A5, newer);
  Record expected = older;
  for (uint32_t pad : {2217u, 2218u, 2219u, 2237u, 2238u, 2239u, 2257u, 2258u, 2259u}) {
    expected[pad] = 0;
  }
  EXPECT_EQ(back, expected);
}

TEST(LateV419dToV41a6, Entry44RescalesBothLevels) {
  const struct { int32_t stored, up; } kUp[] = {
      {8, 10}, {0, 0}, {15, 15}, {7, 8}, {1, 0}, {2, 1}, {-5, 0}, {INT_MAX, 15}, {INT_MIN, 0}};
  const struct { int32_t stored, down; } kDown[] = {
      {10, 8}, {0, 1}, {15, 11}, {-100, 0}, {INT_MAX, 15}, {INT_MIN, 0}};
  for (const auto& c : kUp) {
    Record record = Patterned(16392);
    PutI32(record, 1040, c.stored);
    PutI32(record, 14836, c.stored);
    Record newer = Up(0x41A6, record);
    EXPECT_EQ(GetI32(newer, 1040), c.up) << c.stored;
    EXPECT_EQ(GetI32(newer, 14836), c.up) << c.stored;
    PutI32(record, 1040, c.up);
    PutI32(record, 14836, c.up);
    EXPECT_EQ(newer, record) << "nothing else changes";
  }
  for (const auto& c : kDown) {
    Record record = Patterned(16392);
    PutI32(record, 1040, c.stored);
    PutI32(record, 14836, c.stored);
    Record older = Down(0x41A6, record);
    EXPECT_EQ(GetI32(older, 1040), c.down) << c.stored;
    EXPECT_EQ(GetI32(older, 14836), c.down) << c.stored;
  }
}

}  // namespace
