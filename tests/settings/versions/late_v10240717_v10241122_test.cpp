// Entries 66..70 (v10240723..v10241122) and the bounded UTF-8 text conversion.
#include <gtest/gtest.h>

#include "late_steps_util.h"
#include "settings/versions/utf8_text_limit.h"

namespace {

using namespace late_test;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs Utf8TextLimit on a source field of `width` bytes holding `text`.
Record Limit(const std::string& text, size_t width, size_t n) {
  Record source(width, 0);
  std::memcpy(source.data(), text.data(), std::min(text.size(), width));
  Record destination(2 * n + 1 + 1, 0xEE);  // one guard byte behind
  settings::Utf8TextLimit(destination.data(), source.data(), width, n);
  return destination;
}

TEST(LateUtf8TextLimit, KeepsWholeCharactersUpToTheLimit) {
  const std::string kCyrillic = "\xD0\x96";         // two bytes
  const std::string kThreeBytes = "\xE2\x82\xAC";   // three bytes
  const std::string kFourBytes = "\xF0\x9F\x94\x94";
  const struct {
    const char* name;
    std::string source;
    size_t n;
    std::string kept;
  } kCases[] = {
      {"ascii", "OX-2050", 64, "OX-2050"},
      {"empty", "", 64, ""},
      {"ascii over the limit", std::string(100, 'a'), 64, std::string(64, 'a')},
      {"70 two-byte letters", Repeat(kCyrillic, 70), 64, Repeat(kCyrillic, 64)},
      {"64 two-byte letters down", Repeat(kCyrillic, 64), 32, Repeat(kCyrillic, 32)},
      {"50 three-byte characters", Repeat(kThreeBytes, 50), 64, Repeat(kThreeBytes, 42) + "\xE2\x82"},
      {"four-byte characters", Repeat(kFourBytes, 40), 32, Repeat(kFourBytes, 16)},
      {"mixed", "a" + kCyrillic + kThreeBytes + kFourBytes, 3, "a" + kCyrillic + kThreeBytes},
  };
  for (const auto& c : kCases) {
    Record out = Limit(c.source, 200, c.n);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetText(out, 0, 2 * c.n + 1), c.kept);
    EXPECT_TRUE(AllZero(out, c.kept.size(), 2 * c.n + 1 - c.kept.size()));
    EXPECT_EQ(out[2 * c.n + 1], 0xEE) << "writes 2n + 1 bytes";
  }
}

TEST(LateUtf8TextLimit, InvalidTextKeepsItsLongestValidPrefix) {
  const struct {
    const char* name;
    std::string source;
    std::string kept;
  } kCases[] = {
      {"stray continuation byte", "ab\x80" "cd", "ab"},
      {"lead byte without continuation", "ab\xD0" "cd", "ab"},
      {"cut at the end", "ab\xE2\x82", "ab"},
      {"overlong slash", "ab\xC0\xAF", "ab"},
      {"overlong three bytes", "ab\xE0\x80\xAF", "ab"},
      {"surrogate", "ab\xED\xA0\x80", "ab"},
      {"above U+10FFFF", "ab\xF4\x90\x80\x80", "ab"},
      {"invalid lead", "\xFF" "abc", ""},
      {"highest code point", "a\xF4\x8F\xBF\xBF", "a\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : kCases) {
    Record out = Limit(c.source, 65, 64);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetText(out, 0, 129), c.kept);
    EXPECT_TRUE(AllZero(out, c.kept.size(), 129 - c.kept.size()));
  }
}

TEST(LateUtf8TextLimit, NeverReadsPastTheSourceField) {
  // A field without a terminator, ending inside a character: the sanitizer
  // builds catch a read past its 5 bytes.
  auto source = std::make_unique<uint8_t[]>(5);
  std::memcpy(source.get(), "abc\xD0\x96", 5);
  Record destination(129, 0xEE);
  settings::Utf8TextLimit(destination.data(), source.get(), 5, 64);
  EXPECT_EQ(GetText(destination, 0, 129), "abc\xD0\x96");
  std::memcpy(source.get(), "abcd\xD0", 5);
  settings::Utf8TextLimit(destination.data(), source.get(), 5, 64);
  EXPECT_EQ(GetText(destination, 0, 129), "abcd");
}

TEST(LateV10240717ToV10241122, InsertedFieldsGetTheirDefaults) {
  struct Field {
    uint32_t version;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  const Field kFields[] = {
      {0x10240723, 17308, {0, 1, 0, 0}},
      {0x10240906, 10441, {0, 0, 0}},
      {0x10240906, 17312, {0, 1, 0, 0, 0x80, 0x79, 0x18, 0x66, 0x00, 0xAD, 0xF9, 0x67,  // 1712880000, 1744416000
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
      {0x10241004, 17341, {0, 0, 0}},
      {0x10241122, 12704, {7, 0, 0, 0}},
  };
  for (const Field& f : kFields) {
    Record newer = Up(f.version, Patterned(OlderSize(f.version)));
    EXPECT_EQ(Record(&newer[f.offset], &newer[f.offset] + f.bytes.size()), f.bytes)
        << std::hex << f.version << " at " << std::dec << f.offset;
  }
  EXPECT_EQ(GetU32(Up(0x10240906, Patterned(17704)), 17316), 1712880000u);
  EXPECT_EQ(GetU32(Up(0x10240906, Patterned(17704)), 17320), 1744416000u);
}

TEST(LateV10240717ToV10241122, Entry69ScalesTheTwoValues) {
  const struct { uint32_t value; uint8_t scaled; } kUp[] = {
      {100, 5}, {1799, 89}, {1800, 90}, {1000000, 90}, {0xFFFFFFFF, 90}, {19, 0}, {0, 0}};
  for (const auto& c : kUp) {
    Record older = Patterned(17736);
    PutU32(older, 2138, c.value);
    PutU32(older, 2194, c.value);
    Record newer = Up(0x10241007, older);
    EXPECT_EQ(newer[17796], c.scaled) << c.value;
    EXPECT_EQ(newer[17797], c.scaled) << c.value;
  }
  const struct { uint8_t scaled; uint32_t value; } kDown[] = {{5, 100}, {90, 1800}, {255, 5100}, {0, 0}};
  for (const auto& c : kDown) {
    Record newer = Patterned(17900);
    newer[17796] = newer[17797] = c.scaled;
    Record older = Down(0x10241007, newer);
    EXPECT_EQ(GetU32(older, 2138), c.value);
    EXPECT_EQ(GetU32(older, 2194), c.value);
  }
}

TEST(LateV10240717ToV10241122, Entry69MovesTheRecordsAndWidensTheText) {
  Record older = Patterned(17736);
  PutText(older, 15062, Repeat("\xD0\x96", 32));
  older[15127] = 0;
  Record newer = Up(0x10241007, older);
  EXPECT_TRUE(std::equal(&newer[2088], &newer[2088] + 50, &older[2088]));
  EXPECT_TRUE(AllZero(newer, 2138, 2));
  EXPECT_TRUE(std::equal(&newer[2140], &newer[2140] + 50, &older[2144]));
  EXPECT_TRUE(AllZero(newer, 2190, 2));
  EXPECT_TRUE(std::equal(&newer[2192], &newer[2192] + 12862, &older[2200]));
  EXPECT_EQ(GetText(newer, 15054, 129), Repeat("\xD0\x96", 32));
  EXPECT_TRUE(AllZero(newer, 15054 + 64, 65 + 1));
  EXPECT_TRUE(std::equal(&newer[15184], &newer[15184] + 2606, &older[15128]));
  EXPECT_EQ(GetU16(newer, 17790), 80);
  EXPECT_EQ(GetU16(newer, 17792), 443);
  EXPECT_EQ(Record(&newer[17798], &newer[17798] + 5), (Record{5, 5, 1, 1, 1}));
  EXPECT_TRUE(AllZero(newer, 17803, 97));

  // Down: 64 two-byte letters become the first 32 and a terminator at byte 64.
  PutText(newer, 15054, Repeat("\xD0\x96", 64));
  Record back = Down(0x10241007, newer);
  EXPECT_EQ(GetText(back, 15062, 65), Repeat("\xD0\x96", 32));
  EXPECT_EQ(back[15062 + 64], 0);
  EXPECT_TRUE(std::equal(&back[15128], &back[15128] + 2606, &older[15128]));
}

TEST(LateV10240717ToV10241122, Entry70UpThenDownGivesTheOlderRecordBack) {
  Record older = Patterned(17900);
  Record newer = Up(0x10241122, older);
  EXPECT_EQ(newer[12704], 7);
  EXPECT_TRUE(AllZero(newer, 12705, 3));
  EXPECT_TRUE(AllZero(newer, 14456, 512));
  EXPECT_TRUE(AllZero(newer, 18416, 680));
  EXPECT_TRUE(std::equal(&newer[14968], &newer[14968] + 3448, &older[14452]));
  EXPECT_EQ(Down(0x10241122, newer), older);
  newer[12704] = 3;  // the syslog level is lost on the way down
  EXPECT_EQ(Down(0x10241122, newer), older);
}

}  // namespace
