// Entries 45..62 (v10221221..v10240503): the inverted flag, the inserted
// text, the duplicated block, the cleared leading text, the flag for an empty
// text, the removed value and the value held twice.
#include <gtest/gtest.h>

#include "late_steps_util.h"

namespace {

using namespace late_test;

TEST(LateV41a6ToV10240503, Entry46InvertsTheWholeByteBothWays) {
  const struct { uint8_t stored, moved; } kCases[] = {{0, 1}, {1, 0}, {2, 3}, {255, 254}};
  for (const auto& c : kCases) {
    Record older(16396, 0);
    older[15884] = c.stored;
    older[10371] = 0x11;
    older[10372] = 0x22;
    Record newer = Up(0x10230119, older);
    EXPECT_EQ(newer[10372], c.moved);
    EXPECT_EQ(newer[10371], 0x11);
    EXPECT_EQ(newer[10376], 0x22);
    EXPECT_EQ(Down(0x10230119, newer), older);
  }
}

TEST(LateV41a6ToV10240503, Entry47UpThenDownGivesTheOlderRecordBack) {
  Record older = Patterned(16396);
  for (size_t pad = 10373; pad < 10376; ++pad) older[pad] = 0;
  Record newer = Up(0x10230127, older);
  EXPECT_TRUE(AllZero(newer, 10366, 64));
  EXPECT_TRUE(std::equal(&newer[10430], &newer[10430] + 7, &older[10366]));
  EXPECT_EQ(newer[10437], 1);
  EXPECT_EQ(Down(0x10230127, newer), older);
}

TEST(LateV41a6ToV10240503, Entry49DownIgnoresTheCopyAndKeepsTheWholeText) {
  Record older = Patterned(16460);
  older[14962] = older[14963] = 0;  // the block's last two bytes are padding
  older[14863] = 0;                 // a full text[104] at 14760: 103 characters
  Record newer = Up(0x10230327, older);
  EXPECT_TRUE(std::equal(&newer[14864], &newer[14864] + 100, &older[14864]));
  EXPECT_TRUE(std::equal(&newer[14964], newer.data() + newer.size(), &older[14864]));
  EXPECT_EQ(Down(0x10230327, newer), older);
  EXPECT_EQ(GetText(Down(0x10230327, newer), 14760, 104).size(), 103u);

  for (size_t i = 14864; i < 14964; ++i) newer[i] ^= 0x5A;  // the copy edited
  EXPECT_EQ(Down(0x10230327, newer), older);
}

TEST(LateV41a6ToV10240503, Entry50ClearsOnlyTheExactOldLeadingText) {
  const struct { std::string stored, result; } kCases[] = {
      {"undef", ""}, {"undefined", "undefined"}, {"unde", "unde"}, {"", ""}, {"door", "door"}};
  for (const auto& c : kCases) {
    Record record(16560, 0);
    PutText(record, 0, c.stored);
    record[512] = 0x42;
    Record newer = Up(0x10230419, record);
    EXPECT_EQ(GetText(newer, 0, 513), c.result) << c.stored;
    EXPECT_EQ(newer[512], 0x42);
    EXPECT_EQ(Down(0x10230419, record), record);
  }
}

TEST(LateV41a6ToV10240503, Entry59FlagsAnEmptyTextBothWays) {
  Record older = Patterned(16572);
  PutText(older, 10366, "sip.example.org");
  Record newer = Up(0x10231221, older);
  EXPECT_EQ(newer[10437], 0);
  EXPECT_TRUE(std::equal(&newer[10438], &newer[10438] + 3, &older[10437]));
  EXPECT_EQ(GetU32(newer, 14992), 1000u);
  EXPECT_EQ(GetU32(newer, 14996), 5u);
  EXPECT_TRUE(AllZero(newer, 14989, 3));
  // Its own text survives the way down while the flag says it is not empty.
  Record back = Down(0x10231221, newer);
  EXPECT_EQ(GetText(back, 10366, 64), "sip.example.org");
  Record expected = older;
  for (size_t i = 14985; i < 14988; ++i) expected[i] = 0;  // not carried into the newer layout
  EXPECT_EQ(back, expected);

  older[10366] = 0;
  EXPECT_EQ(Up(0x10231221, older)[10437], 1);

  newer[10437] = 1;  // flag set, yet text present: the older record gets no text
  back = Down(0x10231221, newer);
  EXPECT_TRUE(AllZero(back, 10366, 64));
  EXPECT_EQ(back[10365], newer[10365]);
  EXPECT_TRUE(std::equal(&back[10430], &back[10430] + 7, &newer[10430]));
}

TEST(LateV41a6ToV10240503, Entry60DownAlwaysWritesThree) {
  Record newer = Patterned(16584);
  Record older = Down(0x10240130, newer);
  EXPECT_EQ(GetU32(older, 9964), 3u);
  EXPECT_TRUE(std::equal(&older[9968], &older[9968] + 6096, &newer[9964]));
  Record again = Up(0x10240130, older);
  EXPECT_EQ(again[16060], 0);
  EXPECT_EQ(again[16185], 0);
  EXPECT_TRUE(std::equal(&again[9964], &again[9964] + 6096, &newer[9964]));
}

TEST(LateV41a6ToV10240503, Entry61KeepsTheValueWhileBothCopiesAgree) {
  Record older = Patterned(16584);
  PutU32(older, 16132, 0x01020304);
  Record newer = Up(0x10240226, older);
  EXPECT_EQ(GetU32(newer, 16136), 0x01020304u);
  EXPECT_EQ(GetU32(newer, 16140), 0x01020304u);
  EXPECT_EQ(GetU32(newer, 16152), 0u);
  EXPECT_EQ(newer[10844], 0);

  const struct { uint32_t first, second, older; } kCases[] = {
      {0x01020304, 0x01020304, 0x01020304}, {7, 7, 7}, {7, 8, 0}, {0, 9, 0}, {9, 0, 0}};
  for (const auto& c : kCases) {
    PutU32(newer, 16136, c.first);
    PutU32(newer, 16140, c.second);
    Record back = Down(0x10240226, newer);
    EXPECT_EQ(GetU32(back, 16132), c.older) << c.first << " " << c.second;
    EXPECT_TRUE(std::equal(&back[16136], back.data() + back.size(), &older[16136]));
  }
}

TEST(LateV41a6ToV10240503, InsertedFieldsGetTheirDefaults) {
  struct Field {
    uint32_t version;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  const Field kFields[] = {
      {0x10221221, 15884, {0, 0, 0, 0}},
      {0x10230516, 16167, {0}},
      {0x10230529, 10438, {0}},
      {0x10230622, 16168, {0, 3, 3, 0}},
      {0x10230718, 10438, {0}},
      {0x10230831, 2081, {1, 0, 0}},
      {0x10230831, 10843, {0}},
      {0x10230831, 16045, {1, 0, 0}},
      {0x10230831, 16120, {0, 0, 0, 0}},
      {0x10231018, 16172, {6, 0, 0, 0}},
      {0x10231123, 10439, {1}},
      {0x10240503, 2264, {0, 0, 0, 0}},
  };
  for (const Field& f : kFields) {
    Record newer = Up(f.version, Patterned(OlderSize(f.version)));
    EXPECT_EQ(Record(&newer[f.offset], &newer[f.offset] + f.bytes.size()), f.bytes)
        << std::hex << f.version << " at " << std::dec << f.offset;
  }
  // Entry 54 drops the byte at 10438; its down step writes 0 there.
  EXPECT_EQ(Up(0x10230629, Patterned(16564))[10438], 0);
  EXPECT_EQ(Down(0x10230629, Patterned(16564))[10438], 0);
  // Entry 48: older versions see 0 in the byte at 16018.
  EXPECT_EQ(Down(0x10230207, Patterned(16460))[16018], 0);
}

}  // namespace
