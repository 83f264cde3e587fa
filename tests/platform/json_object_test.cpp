// The JSON binding: what a parse takes, what it refuses (all or nothing),
// and what it writes.
#include "platform/json_object.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A message class with one member of each kind: a text bound to an 8-byte
// field, an 8-bit and a 32-bit number.
class Sample : public JsonObject {
 public:
  // The tests lean on these starting values: "init", 5 and 70000 come back as literals in the case
  // tables and in later checks, so changing one here means changing them there too. The flag
  // applies to all three members at once. The 8 given for the name is a size in bytes with the
  // terminator, so 7 characters are the longest text a parse takes.
  explicit Sample(bool required = false) {
    name = InsertValue("name", "init", 8, required);
    small = InsertValue("small", uint8_t{5}, required);
    large = InsertValue("large", uint32_t{70000}, required);
  }
  // Each handle is what InsertValue returned for its key. Dereferencing it gives the member's
  // present value, so a test sees the effect of a parse without asking the object again.
  JsonTextHandle name;
  JsonUint8Handle small;
  JsonUint32Handle large;
};

struct Values {
  std::string name;
  unsigned small;
  uint32_t large;
};

// Copies the values out, so a snapshot taken before a parse does not follow what the parse
// changes.
Values Read(const Sample& s) { return {*s.name, *s.small, *s.large}; }

void ExpectValues(const Sample& s, const Values& v) {
  EXPECT_EQ(*s.name, v.name);
  EXPECT_EQ(*s.small, v.small);
  EXPECT_EQ(*s.large, v.large);
}

struct ParseCase {
  const char* label;
  const char* text;
  bool accepted;
  // Refused rows leave this empty, and the test compares with a snapshot taken before the parse
  // instead.
  Values after;  // when accepted
};

// Each row runs on a fresh Sample, so members its text does not name are expected at their
// starting values. Limits are tested on both sides: 255 and 256 for 8 bits, 4294967295 and
// 4294967296 for 32 bits, 7 and 8 characters for the name. In the last row "new" is a valid name,
// but 300 does not fit the 8-bit member, so the name has to stay "init" as well.
const ParseCase kParseCases[] = {
    {"all members", R"({"name":"abc","small":7,"large":4294967295})", true, {"abc", 7, 4294967295u}},
    {"missing members keep their value", R"({"small":0})", true, {"init", 0, 70000}},
    {"empty object changes nothing", "{}", true, {"init", 5, 70000}},
    {"extra members are ignored", R"({"other":[1,2],"name":"x","deep":{"a":{}}})", true, {"x", 5, 70000}},
    {"white space around", " \n{ \"small\" : 255 }\t", true, {"init", 255, 70000}},
    {"last of a repeated key", R"({"small":1,"small":2})", true, {"init", 2, 70000}},
    {"text of size - 1 fits", R"({"name":"1234567"})", true, {"1234567", 5, 70000}},
    {"escaped text", R"({"name":"a\"\u00e9"})", true, {"a\"\xc3\xa9", 5, 70000}},
    {"not JSON", "hello", false, {}},
    {"empty text", "", false, {}},
    {"an array", "[1,2]", false, {}},
    {"a number", "7", false, {}},
    {"a string", R"("name")", false, {}},
    {"null", "null", false, {}},
    {"cut short", R"({"small":7)", false, {}},
    {"trailing garbage", R"({"small":7} x)", false, {}},
    {"two objects", R"({"small":7}{"small":8})", false, {}},
    {"text too long for its field", R"({"name":"12345678"})", false, {}},
    {"text with a zero character", R"({"name":"ab\u0000c"})", false, {}},
    {"text as a number", R"({"name":5})", false, {}},
    {"text as null", R"({"name":null})", false, {}},
    {"number as text", R"({"small":"7"})", false, {}},
    {"number as boolean", R"({"small":true})", false, {}},
    {"number as float", R"({"small":7.0})", false, {}},
    {"number as exponent", R"({"large":1e3})", false, {}},
    {"number as array", R"({"small":[7]})", false, {}},
    {"negative number", R"({"small":-1})", false, {}},
    {"8-bit number out of range", R"({"small":256})", false, {}},
    {"32-bit number out of range", R"({"large":4294967296})", false, {}},
    {"huge number", R"({"large":18446744073709551616})", false, {}},
    {"invalid UTF-8", "{\"name\":\"\xff\"}", false, {}},
    {"a bad member after a good one", R"({"name":"new","small":300})", false, {}},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, TakesValidMembersAndRefusesTheRestWhole) {
  const ParseCase& c = GetParam();
  Sample s;
  Values before = Read(s);
  // A length of -1 means the text runs to its terminating zero.
  int result = s.FromJsonString(c.text, -1);
  if (c.accepted) {
    EXPECT_NE(result, 0);
    ExpectValues(s, c.after);
  } else {
    EXPECT_EQ(result, 0);
    ExpectValues(s, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& test_info) {
                           std::string name;
                           for (const char* p = test_info.param.label; *p; ++p) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "text of size - 1 fits" becomes "text_of_size___1_fits".
                             // Names must also be unique: two labels that differ only in
                             // punctuation would collide. The cast is needed because isalnum is
                             // undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(JsonObjectTest, ReadsNoFurtherThanTheLengthOrTheFirstZero) {
  // No terminator anywhere: a read past the given length would be caught by
  // AddressSanitizer.
  const std::string full = R"({"small":9}{"small":1})";
  std::vector<char> bytes(full.begin(), full.begin() + 11);  // {"small":9}
  Sample s;
  EXPECT_NE(s.FromJsonString(bytes.data(), static_cast<int>(bytes.size())), 0);
  EXPECT_EQ(*s.small, 9u);

  // A length that cuts the object short fails.
  EXPECT_EQ(s.FromJsonString(bytes.data(), 10), 0);

  // A zero byte within the length ends the text.
  const char with_zero[] = "{\"small\":3}\0{\"small\":4}";
  // The size counts the inner zero, the second object and the final terminator. Reading on past
  // the inner zero would give 4 or a refusal for trailing text, not 3.
  EXPECT_NE(s.FromJsonString(with_zero, static_cast<int>(sizeof with_zero)), 0);
  EXPECT_EQ(*s.small, 3u);

  EXPECT_EQ(s.FromJsonString(nullptr, -1), 0);
  // Of the negative lengths, -1 has a meaning of its own; -2 is refused even though the text
  // itself is valid.
  EXPECT_EQ(s.FromJsonString("{}", -2), 0);
}

TEST(JsonObjectTest, DeeplyNestedInputDoesNotCrash) {
  // The nesting sits under a key that Sample does not have and no depth limit is given, so the
  // text must be walked to its end and accepted. A parser that recursed once per bracket could run
  // out of stack here.
  std::string deep = "{\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  Sample s;
  EXPECT_NE(s.FromJsonString(deep.c_str(), -1), 0);
  std::string unbalanced(100000, '{');
  EXPECT_EQ(s.FromJsonString(unbalanced.c_str(), -1), 0);
}

// Limits are checked before the parse: a text over the byte bound or nested
// deeper than the depth bound is refused as a whole; brackets inside strings
// do not count.
TEST(JsonObjectTest, LimitsRefuseLongOrDeepTextBeforeParsing) {
  struct Case {
    const char* label;
    std::string text;
    JsonParseLimits limits;
    bool accepted;
  };
  const std::string flat = R"({"small":7})";  // 11 bytes, depth 1
  // The limits are the byte bound, then the depth bound, and zero switches a bound off. The outer
  // object counts as depth 1: in {"small":7,"x":[{"y":[1]}]} the object, the array, the inner
  // object and its array make 4. In the last row the two backslashes are one escaped character, so
  // the next quote closes the string and [[]] after it reaches depth 3, over the bound of 2.
  const Case cases[] = {
      {"no limits", R"({"small":7,"x":[[[[[[1]]]]]]})", {}, true},
      {"at the byte bound", flat, {11, 0}, true},
      {"one byte over", flat, {10, 0}, false},
      {"trailing white space counts", flat + "  ", {12, 0}, false},
      {"depth 1 within 1", flat, {0, 1}, true},
      {"depth 2 over 1", R"({"small":7,"x":[]})", {0, 1}, false},
      {"depth 4 within 4", R"({"small":7,"x":[{"y":[1]}]})", {0, 4}, true},
      {"depth 5 over 4", R"({"small":7,"x":[{"y":[[1]]}]})", {0, 4}, false},
      {"siblings do not add up", R"({"small":7,"a":[[]],"b":[[]],"c":[[]]})", {0, 3}, true},
      {"brackets in a string", R"({"name":"[[[{{{","small":7})", {0, 1}, true},
      {"an escaped quote keeps the string open", R"({"name":"\"[[[[","small":7})", {0, 1}, true},
      {"an escaped backslash ends it", R"({"name":"\\","x":[[]],"small":7})", {0, 2}, false},
  };
  for (const Case& c : cases) {
    Sample s;
    EXPECT_EQ(s.FromJsonString(c.text.c_str(), -1, c.limits) != 0, c.accepted) << c.label;
    // Every text sets the number to 7, so a value still at 5 shows that a refusal changed nothing.
    EXPECT_EQ(*s.small, c.accepted ? 7u : 5u) << c.label;
  }

  // With a byte bound the text is read no further than one byte past it: a
  // buffer without a terminator is refused, not overrun.
  const std::vector<char> unterminated(64, ' ');
  Sample s;
  EXPECT_EQ(s.FromJsonString(unterminated.data(), -1, {16, 0}), 0);
  // Both bounds are met exactly, 11 bytes and depth 1, this time with an explicit length.
  EXPECT_NE(s.FromJsonString(flat.c_str(), static_cast<int>(flat.size()), {11, 1}), 0);
}

// The process's peak resident size in KiB. ResetPeakRss lowers the peak to
// the present size, so that the next reading shows what came after.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
// On Linux, writing 5 to this file resets the peak resident size. The temporary stream is flushed
// and closed at the end of the statement, so the reset is done before the caller takes its first
// reading.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(JsonObjectTest, TwentyMegabytesOfNestingAreRefusedFastWithoutMemory) {
  const std::string deep = "{\"name\":" + std::string(20u << 20, '[');
  Sample s;
  // The text has to exist before the reset, so that its own 20 MiB belong to the baseline and not
  // to the growth measured below.
  ResetPeakRss();
  const long before = PeakRssKiB();
  const auto start = std::chrono::steady_clock::now();
  // The outer object is depth 1, so the fourth bracket already exceeds the bound of 4 and the rest
  // of the text need not be looked at.
  EXPECT_EQ(s.FromJsonString(deep.c_str(), -1, {0, 4}), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  const long grown = PeakRssKiB() - before;
  std::cout << "20 MiB nested text refused in "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us, peak RSS grew by "
            << grown << " KiB\n";
  // The bound of 5 MiB is a quarter of the text, so even one full copy of it in memory would fail
  // the test.
  EXPECT_LT(grown, 5 * 1024);
  EXPECT_LT(took, std::chrono::seconds(1));
  ExpectValues(s, {"init", 5, 70000});
}

TEST(JsonObjectTest, RequiredMembersMustBePresent) {
  Sample s(/*required=*/true);
  // Only "large" is absent, yet the valid name and small number must not be taken over either.
  EXPECT_EQ(s.FromJsonString(R"({"name":"a","small":1})", -1), 0);
  ExpectValues(s, {"init", 5, 70000});
  EXPECT_NE(s.FromJsonString(R"({"name":"a","small":1,"large":2})", -1), 0);
  ExpectValues(s, {"a", 1, 2});
}

TEST(JsonObjectTest, InitialTextIsReadWithinItsField) {
  class Bound : public JsonObject {
   public:
    explicit Bound(const char* field) { text = InsertValue("text", field, 4, false); }
    JsonTextHandle text;
  };
  // The array fills the 4-byte field with no zero in it, so the read has to stop at the field's
  // size.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(*Bound(unterminated).text, "abcd");  // kept whole, so that a copy back refuses it
  EXPECT_EQ(*Bound("ab").text, "ab");
  EXPECT_EQ(*Bound(nullptr).text, "");
}

TEST(JsonObjectTest, RepeatedKeyGivesNoHandle) {
  class Twice : public JsonObject {
   public:
    Twice() {
      first = InsertValue("k", uint8_t{1}, false);
      // The key decides, not the type: a 32-bit number under the name of an 8-bit one is still a
      // repeat, and the first member keeps its handle.
      second = InsertValue("k", uint32_t{2}, false);
    }
    JsonUint8Handle first;
    JsonUint32Handle second;
  };
  Twice t;
  EXPECT_NE(t.first, nullptr);
  EXPECT_EQ(t.second, nullptr);
}

TEST(JsonObjectTest, WritesOneObjectInInsertionOrder) {
  Sample s;
  ASSERT_NE(s.FromJsonString(R"({"name":"a\"b","large":0})", -1), 0);
  char buffer[1024];
  int length = s.ToJsonString(buffer, sizeof buffer);
  // Small was not in the parsed text but is written all the same, with its starting value.
  EXPECT_STREQ(buffer, R"({"name":"a\"b","small":5,"large":0})");
  EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));

  // What it writes parses back to equal values.
  Sample copy;
  ASSERT_NE(copy.FromJsonString(buffer, -1), 0);
  EXPECT_NE(copy.Equals(s), 0);

  // Too small a buffer: nothing but an empty text.
  char small[10];
  EXPECT_EQ(s.ToJsonString(small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  // The returned length leaves out the terminator. The text here has 35 characters, so a buffer of
  // 35 is refused and one of 36 is enough.
  EXPECT_EQ(s.ToJsonString(buffer, static_cast<size_t>(length)), 0);
  EXPECT_EQ(s.ToJsonString(buffer, static_cast<size_t>(length) + 1), length);
}

TEST(JsonObjectTest, WritesBytesThatAreNotUtf8AsReplacements) {
  class Raw : public JsonObject {
   public:
    // The byte 0xff never occurs in valid UTF-8. A parse refuses it, but an initial value may hold
    // it, so writing has to deal with it: the expected bytes ef bf bd are U+FFFD, the replacement
    // character.
    Raw() { text = InsertValue("t", "a\xff", 8, false); }
    JsonTextHandle text;
  };
  char buffer[64];
  EXPECT_GT(Raw().ToJsonString(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "{\"t\":\"a\xef\xbf\xbd\"}");
}

TEST(JsonObjectTest, EqualsComparesEveryMember) {
  Sample a, b;
  EXPECT_NE(a.Equals(b), 0);
  // Each text changes a single member, so a comparison that skipped one of them would fail on its
  // pass.
  for (const char* change : {R"({"name":"x"})", R"({"small":6})", R"({"large":1})"}) {
    Sample c;
    ASSERT_NE(c.FromJsonString(change, -1), 0);
    EXPECT_EQ(a.Equals(c), 0) << change;
    EXPECT_EQ(c.Equals(a), 0) << change;
  }
  class Other : public JsonObject {
   public:
    Other() { InsertValue("name", "init", 8, false); }
  };
  EXPECT_EQ(a.Equals(Other()), 0);
  // This direction matters: the one member of Other equals its counterpart in Sample, so a
  // comparison that walked only its own members would call the two equal.
  EXPECT_EQ(Other().Equals(a), 0);
}

TEST(JsonObjectTest, FromJsonAndCloneFromCopyValues) {
  Sample source;
  ASSERT_NE(source.FromJsonString(R"({"name":"src","small":1,"large":2})", -1), 0);
  Sample target;
  EXPECT_NE(target.CloneFrom(source), 0);
  EXPECT_NE(target.Equals(source), 0);

  Sample merged;
  EXPECT_NE(merged.FromJson(source), 0);
  EXPECT_NE(merged.Equals(source), 0);

  class Partial : public JsonObject {
   public:
    Partial() { InsertValue("small", uint32_t{300}, false); }
  };
  Sample refused;
  EXPECT_EQ(refused.FromJson(Partial()), 0);  // 300 does not fit 8 bits
  EXPECT_EQ(refused.CloneFrom(Partial()), 0);  // other members
  // One check serves both refused calls, since neither may have changed anything.
  ExpectValues(refused, {"init", 5, 70000});
}

}  // namespace
