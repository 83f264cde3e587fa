// The JSON binding: what a parse takes, what it refuses (all or nothing),
// and what it writes.
#include "platform/json_object.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A message class with one member of each kind: a text bound to an 8-byte
// field, an 8-bit and a 32-bit number.
class Sample : public JsonObject {
 public:
  explicit Sample(bool required = false) {
    name = InsertValue("name", "init", 8, required);
    small = InsertValue("small", uint8_t{5}, required);
    large = InsertValue("large", uint32_t{70000}, required);
  }
  JsonTextHandle name;
  JsonUint8Handle small;
  JsonUint32Handle large;
};

struct Values {
  std::string name;
  unsigned small;
  uint32_t large;
};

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
  Values after;  // when accepted
};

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
  EXPECT_NE(s.FromJsonString(with_zero, static_cast<int>(sizeof with_zero)), 0);
  EXPECT_EQ(*s.small, 3u);

  EXPECT_EQ(s.FromJsonString(nullptr, -1), 0);
  EXPECT_EQ(s.FromJsonString("{}", -2), 0);
}

TEST(JsonObjectTest, DeeplyNestedInputDoesNotCrash) {
  std::string deep = "{\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  Sample s;
  EXPECT_NE(s.FromJsonString(deep.c_str(), -1), 0);
  std::string unbalanced(100000, '{');
  EXPECT_EQ(s.FromJsonString(unbalanced.c_str(), -1), 0);
}

TEST(JsonObjectTest, RequiredMembersMustBePresent) {
  Sample s(/*required=*/true);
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
  EXPECT_EQ(s.ToJsonString(buffer, static_cast<size_t>(length)), 0);
  EXPECT_EQ(s.ToJsonString(buffer, static_cast<size_t>(length) + 1), length);
}

TEST(JsonObjectTest, WritesBytesThatAreNotUtf8AsReplacements) {
  class Raw : public JsonObject {
   public:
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
  ExpectValues(refused, {"init", 5, 70000});
}

}  // namespace
