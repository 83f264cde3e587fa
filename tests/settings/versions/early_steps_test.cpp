// The edge cases of the early steps, one table per behaviour: the unit
// changes and rescalings, the narrowing, the repair, the fixed values, the
// texts that are cut, and the steps whose down undoes their up.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "early_test_util.h"

namespace {

using namespace early_test;

// A record of `version`'s size, all zero.
Record Blank(uint32_t version) { return Record(NewerSize(version), 0); }
Record BlankOlder(uint32_t version) { return Record(OlderSize(version), 0); }

// Entry 2: the duration at 7654 (hours) becomes seconds at 8454, and back.
TEST(EarlySteps, Entry2DurationHoursAndSeconds) {
  struct Case {
    uint32_t hours;
    uint32_t seconds;
  };
  // Unsigned 32-bit: from 1193047 hours on the product wraps.
  for (Case c : {Case{3, 10800}, Case{0, 0}, Case{1193046, 4294965600u}, Case{1193047, 1904}}) {
    Record older = BlankOlder(0x417C);
    PutU32(older, 7654, c.hours);
    EXPECT_EQ(GetU32(Up(0x417C, older), 8454), c.seconds) << c.hours;
  }
  struct Back {
    int32_t seconds;
    int32_t hours;
  };
  // Signed, truncating towards zero.
  for (Back c : {Back{10800, 3}, Back{10799, 2}, Back{3600, 1}, Back{3599, 0}, Back{-1, 0},
                 Back{-7199, -1}, Back{-7200, -2}, Back{INT32_MIN, -596523}, Back{INT32_MAX, 596523}}) {
    Record newer = Blank(0x417C);
    PutI32(newer, 8454, c.seconds);
    EXPECT_EQ(GetI32(Down(0x417C, newer), 7654), c.hours) << c.seconds;
  }
}

// Entry 2 widens and narrows texts: down cuts them to the older fields; up
// reads an unterminated older field only up to its end.
TEST(EarlySteps, Entry2TextsWidenAndAreCut) {
  Record newer = Blank(0x417C);
  PutText(newer, 0, std::string(300, 'L'));       // leading text, text[513]
  PutText(newer, 10760, std::string(200, 'S'));   // syslog server, text[256]
  PutText(newer, 12768, std::string(255, 'M'));   // maker name, text[256] both
  Record older = Down(0x417C, newer);
  EXPECT_EQ(GetText(older, 0, 257), std::string(256, 'L'));
  EXPECT_EQ(older.at(256), 0);
  EXPECT_EQ(GetText(older, 9636, 96), std::string(95, 'S'));
  EXPECT_EQ(older.at(9731), 0);
  EXPECT_EQ(GetText(older, 10312, 256), std::string(255, 'M'));

  struct Field {
    uint32_t older_offset;
    uint32_t older_width;
    uint32_t newer_offset;
  };
  const Field widened[] = {{0, 257, 0},        {7941, 128, 8745},   {8228, 64, 9160},
                           {9636, 96, 10760},  {9736, 64, 11020},   {10184, 64, 12256},
                           {10248, 64, 12512}};
  Record full(OlderSize(0x417C), 'x');  // no terminator anywhere
  Record up = Up(0x417C, full);
  for (const Field& f : widened) {
    EXPECT_EQ(GetText(up, f.newer_offset, 1024), std::string(f.older_width, 'x')) << f.older_offset;
  }
}

// Every text field that a text copy carries, by the two layouts: the
// longest text of one layout comes through whole, or cut to the other's field.
TEST(EarlySteps, TextFieldsCarryTheLongestTexts) {
  struct TextField {
    uint32_t version;  // the newer layout of the step
    uint32_t older_offset, older_width;
    uint32_t newer_offset, newer_width;
  };
  const TextField fields[] = {
      {0x417C, 0, 257, 0, 513},          {0x417C, 7941, 128, 8745, 256},
      {0x417C, 8073, 64, 9005, 64},      {0x417C, 8137, 64, 9069, 64},
      {0x417C, 8228, 64, 9160, 256},     {0x417C, 8292, 32, 9416, 32},
      {0x417C, 8324, 32, 9448, 32},      {0x417C, 8356, 256, 9480, 256},
      {0x417C, 8612, 1024, 9736, 1024},  {0x417C, 9636, 96, 10760, 256},
      {0x417C, 9736, 64, 11020, 256},    {0x417C, 9800, 32, 11276, 32},
      {0x417C, 9832, 32, 11308, 32},     {0x417C, 9864, 256, 11340, 256},
      {0x417C, 10120, 64, 11596, 64},    {0x417C, 10184, 64, 12256, 256},
      {0x417C, 10248, 64, 12512, 256},   {0x417C, 10312, 256, 12768, 256},
      {0x417C, 10568, 256, 13024, 256},  {0x4196, 13884, 256, 13884, 256},
      {0x4196, 14140, 256, 14140, 256},  {0x4196, 14652, 256, 14396, 256},
      {0x4199, 15914, 64, 15914, 64},
  };
  for (const TextField& f : fields) {
    SCOPED_TRACE(testing::Message() << "v" << std::hex << f.version << std::dec << " "
                                    << f.older_offset << " / " << f.newer_offset);
    Record older = BlankOlder(f.version);
    PutText(older, f.older_offset, std::string(f.older_width - 1, 'o'));
    Record newer = Up(f.version, older);
    EXPECT_EQ(GetText(newer, f.newer_offset, f.newer_width),
              std::string(std::min(f.older_width, f.newer_width) - 1, 'o'));
    EXPECT_EQ(newer.at(f.newer_offset + f.newer_width - 1), 0);

    Record full = Blank(f.version);
    PutText(full, f.newer_offset, std::string(f.newer_width - 1, 'n'));
    Record down = Down(f.version, full);
    EXPECT_EQ(GetText(down, f.older_offset, f.older_width),
              std::string(std::min(f.older_width, f.newer_width) - 1, 'n'));
    EXPECT_EQ(down.at(f.older_offset + f.older_width - 1), 0);
  }
}

// Entry 2 down writes fixed values where the newer layout has none.
TEST(EarlySteps, Entry2DownWritesFixedValues) {
  std::mt19937 random(2);
  Record older = Down(0x417C, RandomNonZero(NewerSize(0x417C), random));
  EXPECT_EQ(older.at(1308), 80);
  EXPECT_EQ(older.at(1309), 84);
  EXPECT_EQ(older.at(7922), 1);
  const uint32_t records[4][3] = {{2, 1, 0}, {2, 2, 1}, {2, 6, 0}, {2, 10, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(GetU32(older, 1312 + 12 * i), records[i][0]) << i;
    EXPECT_EQ(GetU32(older, 1316 + 12 * i), records[i][1]) << i;
    EXPECT_EQ(older.at(1320 + 12 * i), records[i][2]) << i;
    EXPECT_TRUE(AllZero(older, 1321 + 12 * i, 3)) << i;
  }
  EXPECT_TRUE(AllZero(older, 12056, 4316));
}

// Entry 5: the second value of both audio profiles, through F up and G down
// in single precision (the expected levels come from a separate float model).
TEST(EarlySteps, Entry5RescalesBothProfiles) {
  struct Case {
    int32_t value;
    int32_t level;
  };
  const Case up[] = {{-8, 0},  {-7, 0},  {-6, 1},  {-5, 2},  {-4, 2},  {-3, 3},       {-2, 4},
                     {-1, 4},  {0, 5},   {1, 6},   {2, 6},   {3, 7},   {4, 7},        {5, 8},
                     {6, 9},   {7, 9},   {8, 10},  {9, 11},  {10, 11}, {11, 12},      {12, 13},
                     {13, 13}, {14, 14}, {15, 15}, {16, 15}, {1000, 15}, {INT32_MAX, 15},
                     {INT32_MIN, 0}};
  for (Case c : up) {
    Record older = BlankOlder(0x417F);
    PutI32(older, 1040, c.value);
    PutI32(older, 13496, c.value);
    Record newer = Up(0x417F, older);
    EXPECT_EQ(GetI32(newer, 1040), c.level) << c.value;
    EXPECT_EQ(GetI32(newer, 13496), c.level) << c.value;
  }
  const Case down[] = {{0, 0},   {6, 0},   {7, 2},   {8, 4},   {9, 5},       {10, 7},
                       {11, 8},  {12, 10}, {13, 11}, {14, 13}, {15, 15},     {16, 15},
                       {-3, 0},  {INT32_MAX, 15},    {INT32_MIN, 0}};
  for (Case c : down) {
    Record newer = Blank(0x417F);
    PutI32(newer, 1040, c.value);
    PutI32(newer, 13496, c.value);
    Record older = Down(0x417F, newer);
    EXPECT_EQ(GetI32(older, 1040), c.level) << c.value;
    EXPECT_EQ(GetI32(older, 13496), c.level) << c.value;
  }
  // The two profiles are converted each on its own.
  Record older = BlankOlder(0x417F);
  PutI32(older, 1040, 5);
  PutI32(older, 13496, 3);
  Record newer = Up(0x417F, older);
  EXPECT_EQ(GetI32(newer, 1040), 8);
  EXPECT_EQ(GetI32(newer, 13496), 7);
}

// Entry 9: ×10 capped at 1800 from above only, and /10 truncating.
TEST(EarlySteps, Entry9RescalesTwoValues) {
  struct Case {
    int32_t from;
    int32_t to;
  };
  const Case up[] = {{12, 120},      {179, 1790},  {180, 1800},  {200, 1800},
                     {INT32_MAX, 1800},            {-5, -50},    {-15, -150},
                     {-214748364, -2147483640},    {-214748365, INT32_MIN}, {INT32_MIN, INT32_MIN}};
  for (Case c : up) {
    Record older = BlankOlder(0x4183);
    PutI32(older, 8324, c.from);
    PutI32(older, 8328, c.from == 12 ? 13 : c.from);
    Record newer = Up(0x4183, older);
    EXPECT_EQ(GetI32(newer, 8324), c.to) << c.from;
    EXPECT_EQ(GetI32(newer, 8328), c.from == 12 ? 130 : c.to) << c.from;
  }
  const Case down[] = {{125, 12}, {120, 12}, {9, 0}, {-15, -1}, {-9, 0}, {INT32_MIN, -214748364}};
  for (Case c : down) {
    Record newer = Blank(0x4183);
    PutI32(newer, 8324, c.from);
    PutI32(newer, 8328, c.from);
    Record older = Down(0x4183, newer);
    EXPECT_EQ(GetI32(older, 8324), c.to) << c.from;
    EXPECT_EQ(GetI32(older, 8328), c.to) << c.from;
  }
}

// Entries 7 and 12 write texts of their own.
TEST(EarlySteps, Entries7And12WriteTheirTexts) {
  std::mt19937 random(7);
  Record v4181 = Up(0x4181, RandomNonZero(OlderSize(0x4181), random));
  EXPECT_EQ(GetText(v4181, 14550, 64), "OX-2050");
  EXPECT_TRUE(AllZero(v4181, 14557, 64 - 7 + 2)) << "rest of the field and the padding";
  EXPECT_TRUE(AllZero(v4181, 14548, 2));

  // Д в е р ь, line feed, о т к р ы т а: UTF-8, 79 bytes and the terminator.
  const char expected[] =
      "void input_a_closed(){print(\""
      "\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C\x0A"
      "\xD0\xBE\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD0\xB0"
      "\");wait(3000);print(\"\");}";
  ASSERT_EQ(sizeof expected, 80u);
  Record v4186 = Up(0x4186, RandomNonZero(OlderSize(0x4186), random));
  EXPECT_EQ(0, std::memcmp(&v4186.at(8320), expected, sizeof expected));
  EXPECT_TRUE(AllZero(v4186, 8320 + 80, 1536 - 80));
}

// Entry 16 writes its block byte by byte; the 16-bit readings are the defaults.
TEST(EarlySteps, Entry16AppendsItsBlock) {
  Record newer = Up(0x418A, BlankOlder(0x418A));
  EXPECT_EQ(newer.at(16196), 1);
  const uint16_t values[] = {0, 99, 1082, 2441, 3052, 1664, 220, 220, 60, 120, 8, 300, 330, 250, 250};
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(GetU16(newer, 16197 + 2 * i), values[i]) << i;
  EXPECT_EQ(newer.at(16227), 0);
}

// Entry 17: {hour, minute} to seconds since midnight, unchecked, and back.
TEST(EarlySteps, Entry17TimesOfDay) {
  struct Time {
    uint8_t hour;
    uint8_t minute;
    uint32_t seconds;
  };
  for (Time t : {Time{7, 30, 27000}, Time{21, 30, 77400}, Time{25, 70, 94200}, Time{255, 255, 933300}}) {
    Record older = BlankOlder(0x418B);
    older.at(10296) = t.hour;
    older.at(10297) = t.minute;
    older.at(10300) = t.minute;  // the second pair the other way round
    older.at(10301) = t.hour;
    Record newer = Up(0x418B, older);
    EXPECT_EQ(GetU32(newer, 10296), t.seconds) << int{t.hour} << ":" << int{t.minute};
    EXPECT_EQ(GetU32(newer, 10300), uint32_t{t.minute} * 3600 + uint32_t{t.hour} * 60);
  }
  struct Back {
    uint32_t seconds;
    uint8_t hour;
    uint8_t minute;
  };
  // The hour keeps the low 8 bits of the quotient: 4294967295 / 3600 = 1193046 = 0x123456.
  for (Back b : {Back{27000, 7, 30}, Back{77400, 21, 30}, Back{86399, 23, 59}, Back{0, 0, 0},
                 Back{94200, 26, 10}, Back{4294967295u, 0x56, 28}}) {
    Record newer = Blank(0x418B);
    PutU32(newer, 10296, b.seconds);
    PutU32(newer, 10300, b.seconds);
    Record older = Down(0x418B, newer);
    for (uint32_t at : {10296u, 10300u}) {
      EXPECT_EQ(older.at(at), b.hour) << b.seconds;
      EXPECT_EQ(older.at(at + 1), b.minute) << b.seconds;
      EXPECT_TRUE(AllZero(older, at + 2, 2)) << "padding of the pair";
    }
  }
}

// Entry 19 keeps only the low byte of the uint32 at 10720.
TEST(EarlySteps, Entry19NarrowsToTheLowByte) {
  struct Case {
    uint32_t value;
    uint8_t byte;
  };
  for (Case c : {Case{26, 26}, Case{300, 44}, Case{0xFFFFFF01u, 1}}) {
    Record older = BlankOlder(0x418D);
    PutU32(older, 10720, c.value);
    older.at(10724) = 0xAB;   // the byte of entry 8
    PutU32(older, 10728, 5000);
    Record newer = Up(0x418D, older);
    EXPECT_EQ(newer.at(10720), c.byte) << c.value;
    EXPECT_EQ(newer.at(10721), 0xAB);
    EXPECT_EQ(newer.at(10722), 0);
    EXPECT_EQ(newer.at(10723), 0);
    EXPECT_EQ(GetU32(newer, 10724), 5000u);

    Record back = Down(0x418D, newer);
    EXPECT_EQ(GetU32(back, 10720), c.byte) << "comes back with zero high bytes";
    EXPECT_EQ(back.at(10724), 0xAB);
    EXPECT_TRUE(AllZero(back, 10725, 3));
    EXPECT_EQ(GetU32(back, 10728), 5000u);
  }
}

// Entry 22 repairs the pair {0, 99} at 16205 and nothing else; down keeps it.
TEST(EarlySteps, Entry22RepairsOnlyTheWrongDefault) {
  struct Case {
    uint16_t first, second;
    uint16_t want_first, want_second;
  };
  for (Case c : {Case{0, 99, 1, 100}, Case{0, 98, 0, 98}, Case{5, 99, 5, 99}, Case{1, 100, 1, 100},
                 Case{256, 99, 256, 99}, Case{0, 99 + 256, 0, 99 + 256}}) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(c.first * 1000 + c.second));
    Record older = RandomNonZero(OlderSize(0x4190), random);
    PutU16(older, 16205, c.first);
    PutU16(older, 16207, c.second);
    Record newer = Up(0x4190, older);
    EXPECT_EQ(GetU16(newer, 16205), c.want_first) << c.first << "," << c.second;
    EXPECT_EQ(GetU16(newer, 16207), c.want_second) << c.first << "," << c.second;
    // Everything else is copied; the last three bytes are padding.
    PutU16(older, 16205, c.want_first);
    PutU16(older, 16207, c.want_second);
    EXPECT_TRUE(std::equal(older.begin(), older.begin() + 16237, newer.begin()));
    EXPECT_TRUE(AllZero(newer, 16237, 3));

    Record back = Down(0x4190, newer);
    EXPECT_EQ(GetU16(back, 16205), c.want_first);
    EXPECT_EQ(GetU16(back, 16207), c.want_second);
  }
}

TEST(EarlySteps, Entries23And24DropAndClear) {
  std::mt19937 random(23);
  Record v4191 = Up(0x4191, RandomNonZero(OlderSize(0x4191), random));
  EXPECT_EQ(v4191.at(10315), 0);
  EXPECT_TRUE(AllZero(v4191, 16242, 66));

  Record v4192 = RandomNonZero(NewerSize(0x4192), random);
  PutU32(v4192, 2138, 100);
  Record down = Down(0x4192, v4192);
  EXPECT_TRUE(AllZero(down, 2138, 4)) << "the pair of entry 13";
  EXPECT_TRUE(AllZero(down, 2190, 4)) << "the pair of entry 15";
}

// Entries 25 and 26 down write fixed values whatever the newer record holds.
TEST(EarlySteps, Entries25And26DownWriteFixedValues) {
  std::mt19937 random(26);
  Record v4192 = Down(0x4193, RandomNonZero(NewerSize(0x4193), random));
  EXPECT_EQ(GetU32(v4192, 10732), 100u);
  EXPECT_EQ(GetU32(v4192, 10736), 1000u);
  EXPECT_EQ(GetU32(v4192, 10740), 50u);
  Record v4193 = Down(0x4194, RandomNonZero(NewerSize(0x4194), random));
  EXPECT_EQ(GetU32(v4193, 10042), 10800u);
  EXPECT_EQ(GetU32(v4193, 10319), 27000u);
  EXPECT_EQ(GetU32(v4193, 10323), 77400u);
  EXPECT_EQ(v4193.at(10327), 0);
}

TEST(EarlySteps, Entry27CopiesTheBlockTwice) {
  std::mt19937 random(27);
  Record older = RandomNonZero(OlderSize(0x4195), random);
  Record newer = Up(0x4195, older);
  // The block without its padding bytes, at 2088 and again at 2144.
  for (uint32_t base : {2088u, 2144u}) {
    for (uint32_t i = 0; i < 54; ++i) {
      bool padding = (i >= 17 && i < 20) || (i >= 25 && i < 28) || (i >= 47 && i < 50);
      EXPECT_EQ(newer.at(base + i), padding ? 0 : older.at(2088 + i)) << base << "+" << i;
    }
  }
  EXPECT_TRUE(AllZero(newer, 2142, 2));
  EXPECT_TRUE(AllZero(newer, 2198, 2));
}

TEST(EarlySteps, Entry28DropsTheMakerName) {
  Record older = BlankOlder(0x4196);
  PutText(older, 13884, "first");
  older.at(13884 + 100) = 'g';  // behind the terminator: cleared by the text copy
  PutText(older, 14140, "second");
  PutText(older, 14396, "Velmora");
  PutText(older, 14652, "fourth");
  Record newer = Up(0x4196, older);
  EXPECT_EQ(GetText(newer, 13884, 256), "first");
  EXPECT_EQ(newer.at(13884 + 100), 0);
  EXPECT_EQ(GetText(newer, 14140, 256), "second");
  EXPECT_EQ(GetText(newer, 14396, 256), "fourth");
  Record back = Down(0x4196, newer);
  EXPECT_EQ(GetText(back, 14396, 256), "");
  EXPECT_EQ(GetText(back, 14652, 256), "fourth");
}

// Entries 29, 31 and 32 set fixed values in one direction or both.
TEST(EarlySteps, Entries29To32SetFixedValues) {
  std::mt19937 random(29);
  Record v4197 = Up(0x4197, RandomNonZero(OlderSize(0x4197), random));
  EXPECT_EQ(GetU32(v4197, 2240), 3u);
  Record v4196 = RandomNonZero(OlderSize(0x4197), random);
  PutU32(v4196, 2240, 99);
  Record v4196_back = Down(0x4197, Up(0x4197, v4196));
  EXPECT_EQ(GetU32(v4196_back, 2240), 3u) << "down copies the 3";

  Record v4199 = Up(0x4199, RandomNonZero(OlderSize(0x4199), random));
  EXPECT_EQ(GetU32(v4199, 15980), 0u);
  EXPECT_EQ(v4199.at(15984), 1);
  EXPECT_EQ(v4199.at(15985), 0);
  EXPECT_TRUE(AllZero(v4199, 15986, 2));
  EXPECT_EQ(GetU32(Down(0x4199, RandomNonZero(NewerSize(0x4199), random)), 15980), 0u);

  Record v4199_changed = RandomNonZero(OlderSize(0x419A), random);
  Record v419a = Up(0x419A, v4199_changed);
  const uint16_t values[] = {1022, 2214, 2725, 1874};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(GetU16(v419a, 16001 + 2 * i), values[i]) << i;
  EXPECT_EQ(GetU16(Down(0x419A, v419a), 16001), 1022u) << "down does not restore";
}

// Entry 33 in both instances of the block: the scale of the first uint32,
// the minimum 5 of the third, the inverted and widened flag.
TEST(EarlySteps, Entry33Values) {
  struct Up33 {
    uint32_t first, third;
    uint8_t flag;
    uint32_t want_first, want_third, want_flag;
  };
  const Up33 ups[] = {
      {500, 60, 1, 41, 60, 0}, {0, 3, 0, 0, 5, 1},   {12, 4, 1, 1, 5, 0},
      {60, 5, 0, 5, 5, 1},     {60, 6, 2, 5, 6, 3},  {858993460u, 0, 255, 0, 5, 254},
  };
  for (const Up33& c : ups) {
    Record older = BlankOlder(0x419B);
    for (uint32_t base : {2088u, 2144u}) {
      PutU32(older, base, c.first);
      PutU32(older, base + 4, 777);
      PutU32(older, base + 8, c.third);
      older.at(base + 12) = c.flag;
      for (uint32_t i = 0; i < 4; ++i) older.at(base + 13 + i) = static_cast<uint8_t>(0xA0 + i);
    }
    Record newer = Up(0x419B, older);
    for (uint32_t base : {2088u, 2144u}) {
      EXPECT_EQ(GetU32(newer, base), c.want_first) << c.first;
      EXPECT_EQ(GetU32(newer, base + 4), 777u);
      EXPECT_EQ(GetU32(newer, base + 8), c.want_third) << c.third;
      EXPECT_EQ(GetU32(newer, base + 12), c.want_flag) << int{c.flag};
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(newer.at(base + 16 + i), 0xA0 + i);
    }
  }
  struct Down33 {
    uint32_t first, flag;
    uint32_t want_first;
    uint8_t want_flag;
  };
  const Down33 downs[] = {{41, 0, 492, 1}, {0, 1, 0, 0}, {5, 7, 60, 0}, {71582789u, 0x100, 8, 0}};
  for (const Down33& c : downs) {
    Record newer = Blank(0x419B);
    for (uint32_t base : {2088u, 2144u}) {
      PutU32(newer, base, c.first);
      PutU32(newer, base + 8, 3);
      PutU32(newer, base + 12, c.flag);
      for (uint32_t i = 0; i < 4; ++i) newer.at(base + 16 + i) = static_cast<uint8_t>(0xB0 + i);
    }
    Record older = Down(0x419B, newer);
    for (uint32_t base : {2088u, 2144u}) {
      EXPECT_EQ(GetU32(older, base), c.want_first) << c.first;
      EXPECT_EQ(GetU32(older, base + 8), 3u) << "down does not raise";
      EXPECT_EQ(older.at(base + 12), c.want_flag) << c.flag;
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(older.at(base + 13 + i), 0xB0 + i);
      EXPECT_TRUE(AllZero(older, base + 17, 3)) << "padding of the group";
    }
  }
}

TEST(EarlySteps, Entry35DownWritesTheTwelveBytes) {
  std::mt19937 random(35);
  Record older = Down(0x419D, RandomNonZero(NewerSize(0x419D), random));
  EXPECT_TRUE(AllZero(older, 10372, 11));
  EXPECT_EQ(older.at(10383), 1);
}

// The steps that only add fields: down after up gives back the older record
// byte for byte, except its padding bytes, which come back zero.
TEST(EarlySteps, DownAfterUpIsTheIdentityWhereOnlyFieldsAreAdded) {
  struct Span {
    uint32_t offset, length;
  };
  struct Case {
    uint32_t version;
    std::vector<Span> padding;  // in the older layout
  };
  const Case cases[] = {
      {0x417D, {{2158, 2}}},
      {0x417E, {{8735, 1}}},
      {0x4180, {{2162, 2}}},
      {0x4181, {}},
      {0x4182, {}},
      {0x4184, {{2077, 3}, {14545, 3}}},
      {0x4185, {}},
      {0x4186, {}},
      {0x4187, {{2174, 2}}},
      {0x4188, {}},
      {0x4189, {{2178, 2}}},
      {0x418A, {}},
      {0x418C, {{16227, 1}}},
      {0x418E, {{2182, 2}, {16225, 3}}},
      {0x418F, {{2186, 2}, {16229, 3}}},
      {0x4191, {{16237, 3}}},
      {0x4195, {{2105, 3}, {2113, 3}, {2135, 3}, {2206, 2}, {16223, 1}}},
      {0x4198, {{10371, 1}, {16023, 1}}},
      {0x419C, {{16027, 1}}},
  };
  std::mt19937 random(34);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step to v" << std::hex << c.version);
    Record older = RandomNonZero(OlderSize(c.version), random);
    Record expected = older;
    for (Span s : c.padding) std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(s.offset), s.length, 0);
    Record back = Down(c.version, Up(c.version, older));
    ASSERT_EQ(back.size(), expected.size());
    for (size_t i = 0; i < back.size(); ++i) {
      if (back[i] != expected[i]) {
        ADD_FAILURE() << "byte " << i << " is " << int{back[i]} << ", expected " << int{expected[i]};
        break;
      }
    }
  }
}

}  // namespace
