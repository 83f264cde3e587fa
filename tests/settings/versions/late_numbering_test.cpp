// Entries 64 and 65 (v10240606, v10240717): the range {first, last} becomes a
// generated numbering table and matrix, and comes back from them on the way down.
#include <gtest/gtest.h>

#include "late_steps_util.h"

namespace {

using namespace late_test;

constexpr uint32_t kVersion = 0x10240717;
constexpr uint32_t kTable = 15186;
constexpr uint32_t kMatrix = 16786;

Record OlderRecord(uint16_t first, uint16_t last, uint8_t selector, uint8_t mode = 1) {
  Record r = Patterned(15588);
  r[15152] = mode;
  PutU16(r, 15153, first);
  PutU16(r, 15155, last);
  r[15183] = selector;
  r[15186] = r[15187] = 0;
  r[15045] = r[15046] = r[15047] = 0;
  return r;
}
uint16_t TableEntry(const Record& r, uint32_t index) { return GetU16(r, kTable + 2 * index); }
uint16_t MatrixEntry(const Record& r, uint32_t row, uint32_t column) {
  return GetU16(r, kMatrix + 34 * row + 2 * column);
}

TEST(LateNumbering, Entry64InsertsAByteAndAppendsAPort) {
  Record older = Patterned(15580);
  Record newer = Up(0x10240606, older);
  EXPECT_TRUE(AllZero(newer, 15044, 4));
  EXPECT_EQ(GetU16(newer, 15584), 554);
  EXPECT_TRUE(AllZero(newer, 15586, 2));
  EXPECT_EQ(Down(0x10240606, newer), older);
}

TEST(LateNumbering, FreshRangeFillsEveryBlockAndTheMatrix) {
  Record older = OlderRecord(1, 100, 0);
  Record newer = Up(kVersion, older);
  const uint16_t kStart[] = {100, 10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 11, 21};
  for (uint32_t e = 0; e < std::size(kStart); ++e) EXPECT_EQ(TableEntry(newer, e), kStart[e]) << e;
  EXPECT_EQ(TableEntry(newer, 99), 99);  // e = 99: (90 + 9 - 1) mod 100 = 98
  EXPECT_EQ(TableEntry(newer, 100), 200);
  EXPECT_EQ(TableEntry(newer, 710), 701);
  EXPECT_EQ(TableEntry(newer, 799), 799);
  EXPECT_EQ(MatrixEntry(newer, 0, 0), 1);
  EXPECT_EQ(MatrixEntry(newer, 0, 1), 16);
  EXPECT_EQ(MatrixEntry(newer, 0, 2), 31);
  EXPECT_EQ(MatrixEntry(newer, 1, 0), 2);
  EXPECT_EQ(MatrixEntry(newer, 14, 16), 255);
  EXPECT_TRUE(AllZero(newer, 17296, 4));
  // Every block holds each of its 100 numbers once.
  for (uint32_t k = 0; k < 8; ++k) {
    std::vector<int> seen(100, 0);
    for (uint32_t e = 0; e < 100; ++e) ++seen.at(TableEntry(newer, 100 * k + e) - 1 - 100 * k);
    EXPECT_EQ(seen, std::vector<int>(100, 1)) << "block " << k;
  }
  // The other fields.
  EXPECT_EQ(Record(&newer[15045], &newer[15045] + 7), (Record{63, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(std::equal(&newer[15052], &newer[15052] + 105, &older[15048]));
  EXPECT_EQ(newer[15156], 1);
  EXPECT_TRUE(std::equal(&newer[15157], &newer[15157] + 29, &older[15157]));
  EXPECT_TRUE(std::equal(&newer[17300], newer.data() + newer.size(), &older[15188]));

  Record back = Down(kVersion, newer);
  EXPECT_EQ(GetU16(back, 15153), 1);
  EXPECT_EQ(GetU16(back, 15155), 800);
  PutU16(older, 15155, 800);
  EXPECT_EQ(back, older) << "everything else comes back";
}

TEST(LateNumbering, SelectorDecidesTheFilledBlocksAndTheWayDown) {
  const struct { uint8_t selector; uint32_t blocks; uint16_t down_first, down_last; } kCases[] = {
      {0, 8, 301, 1100}, {1, 1, 301, 400}, {2, 3, 301, 600}, {3, 5, 301, 800}, {4, 1, 301, 400},
      {5, 8, 301, 1100}, {6, 1, 301, 400}, {7, 5, 301, 800}, {8, 8, 1, 100}, {9, 8, 1, 100},
      {255, 8, 1, 100},
  };
  for (const auto& c : kCases) {
    Record newer = Up(kVersion, OlderRecord(301, 400, c.selector));
    SCOPED_TRACE(testing::Message() << "selector " << int{c.selector});
    for (uint32_t k = 0; k < 8; ++k) {
      bool filled = k < c.blocks;
      EXPECT_EQ(TableEntry(newer, 100 * k + 10), filled ? 301 + 100 * k : 0) << "block " << k;
      EXPECT_EQ(AllZero(newer, kTable + 200 * k, 200), !filled) << "block " << k;
    }
    EXPECT_EQ(MatrixEntry(newer, 0, 0), 301);
    Record back = Down(kVersion, newer);
    EXPECT_EQ(GetU16(back, 15153), c.down_first);
    EXPECT_EQ(GetU16(back, 15155), c.down_last);
  }
}

TEST(LateNumbering, ModeTwoTakesTheRangeFromTheMatrix) {
  for (uint8_t selector : {uint8_t{0}, uint8_t{2}, uint8_t{9}}) {
    Record newer = Up(kVersion, OlderRecord(500, 754, selector, 2));
    PutU16(newer, kTable + 20, 7);  // the table is ignored
    Record back = Down(kVersion, newer);
    EXPECT_EQ(GetU16(back, 15153), 500);
    EXPECT_EQ(GetU16(back, 15155), 754);
    EXPECT_EQ(back[15152], 2);
  }
}

TEST(LateNumbering, NumbersWrapAround) {
  Record newer = Up(kVersion, OlderRecord(65500, 65535, 0));
  EXPECT_EQ(TableEntry(newer, 0), static_cast<uint16_t>(65500 + 99));
  EXPECT_EQ(TableEntry(newer, 10), 65500);
  EXPECT_EQ(TableEntry(newer, 100 + 10), static_cast<uint16_t>(65600));
  EXPECT_EQ(TableEntry(newer, 799), static_cast<uint16_t>(65500 + 798));
  EXPECT_EQ(MatrixEntry(newer, 14, 16), static_cast<uint16_t>(65500 + 254));
  Record back = Down(kVersion, newer);
  EXPECT_EQ(GetU16(back, 15153), 65500);
  EXPECT_EQ(GetU16(back, 15155), static_cast<uint16_t>(65500 + 799));

  newer[15156] = 2;
  back = Down(kVersion, newer);
  EXPECT_EQ(GetU16(back, 15153), 65500);
  EXPECT_EQ(GetU16(back, 15155), static_cast<uint16_t>(65500 + 254));
}

}  // namespace
