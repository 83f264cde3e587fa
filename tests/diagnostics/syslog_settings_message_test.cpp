// The syslog settings message: which payloads change the block in force and
// move the remote syslog, and which are ignored without a trace.
#include "diagnostics/syslog_settings_message.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "diagnostics/log.h"
#include "diagnostics/remote_syslog.h"
#include "support/listeners.h"

namespace {

// The block is zeroed first because string::copy writes no terminator and because SameBlock
// compares raw bytes. At most size - 1 bytes of each text are copied, so the last byte stays zero;
// a longer text is cut here without a word.
SyslogSettings Block(const std::string& server, const std::string& protocol, uint8_t level) {
  SyslogSettings block;
  std::memset(&block, 0, sizeof block);
  server.copy(block.server, sizeof block.server - 1);
  protocol.copy(block.protocol, sizeof block.protocol - 1);
  block.level = level;
  return block;
}

bool SameBlock(const SyslogSettings& a, const SyslogSettings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The texts go in unescaped, so a caller writes JSON escapes itself: "\\n" in a case reaches the
// parser as a backslash and an n. The level is an int so that -1 and 1 << 30, which no uint8_t
// holds, can be sent.
std::string Payload(const std::string& server, const std::string& protocol, int level) {
  return "{\"server\":\"" + server + "\",\"protocol\":\"" + protocol + "\",\"level\":" + std::to_string(level) +
         "}";
}

// The starting block of the payload cases. Refused payloads such as "level 8" carry a different
// server, so a message applied in part would show up in the comparison.
const SyslogSettings kInForce = Block("10.0.0.1:514", "udp", 6);

// The payload with white space in front, `size` bytes in all.
std::string Padded(const std::string& payload, size_t size) { return std::string(size - payload.size(), ' ') + payload; }

// The process's peak resident size in KiB. ResetPeakRss lowers the peak to
// the present size, so that the next reading shows what came after.
long PeakRssKiB() {
  // Linux gives ru_maxrss in KiB, so it needs no conversion.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
// The temporary stream closes at the end of the statement, which flushes the "5" before the next
// reading is taken.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The result and the change are separate expectations: a valid message with equal values returns 1
// and changes nothing, a refused one returns 0.
struct PayloadCase {
  const char* label;
  std::string payload;
  int result;
  bool changes;
  SyslogSettings after;  // when it changes the block
};

// Limits come in pairs, the last value taken and the first one refused: 255 and 256 bytes of
// server, 3 and 4 of protocol, 512 and 513 of payload, depth 4 and 5. Depth counts the outer
// object: {"x":[{"y":[1]}]} is object, array, object, array, so 4, and one more bracket makes 5.
std::vector<PayloadCase> PayloadCases() {
  const std::string s255(255, 's');
  return {
      {"equal values", Payload("10.0.0.1:514", "udp", 6), 1, false, {}},
      {"equal values other order", R"({"level":6,"protocol":"udp","server":"10.0.0.1:514"})", 1, false, {}},
      {"new server", Payload("10.0.0.2:1514", "udp", 6), 1, true, Block("10.0.0.2:1514", "udp", 6)},
      {"tcp", Payload("10.0.0.1:514", "tcp", 6), 1, true, Block("10.0.0.1:514", "tcp", 6)},
      {"level 0", Payload("10.0.0.1:514", "udp", 0), 1, true, Block("10.0.0.1:514", "udp", 0)},
      {"unknown protocol is taken", Payload("10.0.0.1:514", "xyz", 6), 1, true, Block("10.0.0.1:514", "xyz", 6)},
      {"server of 255 bytes", Payload(s255, "udp", 6), 1, true, Block(s255, "udp", 6)},
      {"missing members take the defaults", R"({"level":3})", 1, true, Block("", "udp", 3)},
      {"extra members are ignored", R"({"server":"10.0.0.1:514","protocol":"udp","level":6,"x":1})", 1, false,
       {}},
      {"level 8", Payload("10.0.0.2:514", "udp", 8), 0, false, {}},
      {"level 255", Payload("10.0.0.2:514", "udp", 255), 0, false, {}},
      {"negative level", Payload("10.0.0.2:514", "udp", -1), 0, false, {}},
      {"huge level", Payload("10.0.0.2:514", "udp", 1 << 30), 0, false, {}},
      {"level as text", R"({"server":"10.0.0.2:514","protocol":"udp","level":"6"})", 0, false, {}},
      {"level as float", R"({"server":"10.0.0.2:514","protocol":"udp","level":6.0})", 0, false, {}},
      {"server as number", R"({"server":5,"protocol":"udp","level":6})", 0, false, {}},
      {"protocol as null", R"({"server":"10.0.0.2:514","protocol":null,"level":6})", 0, false, {}},
      {"server of 256 bytes", Payload(s255 + "s", "udp", 3), 0, false, {}},
      {"protocol of 4 bytes", Payload("10.0.0.2:514", "tcpx", 3), 0, false, {}},
      // Printed on the console: a line feed would forge a log line there.
      {"server with a line feed", Payload("no-such-host:514\\n[E] FORGED LINE", "udp", 6), 0, false, {}},
      {"server with a tab", Payload("10.0.0.2\\t:514", "udp", 6), 0, false, {}},
      {"server with DEL", Payload("10.0.0.2:514\x7f", "udp", 6), 0, false, {}},
      {"protocol with a carriage return", Payload("10.0.0.2:514", "ud\\r", 6), 0, false, {}},
      {"server with UTF-8 is taken", Payload("h\xc3\xb6st:514", "udp", 6), 1, true, Block("h\xc3\xb6st:514", "udp", 6)},
      {"not JSON", "syslog please", 0, false, {}},
      {"not an object", R"(["10.0.0.2:514","udp",6])", 0, false, {}},
      {"empty payload", "", 0, false, {}},
      {"cut short", R"({"server":"10.0.0.2:514","protocol":"udp")", 0, false, {}},
      {"512 bytes", Padded(Payload("10.0.0.2:514", "udp", 6), 512), 1, true, Block("10.0.0.2:514", "udp", 6)},
      {"513 bytes", Padded(Payload("10.0.0.2:514", "udp", 6), 513), 0, false, {}},
      {"extra member of depth 4", R"({"server":"10.0.0.2:514","protocol":"udp","level":6,"x":[{"y":[1]}]})", 1,
       true, Block("10.0.0.2:514", "udp", 6)},
      {"extra member of depth 5", R"({"server":"10.0.0.2:514","protocol":"udp","level":6,"x":[{"y":[[1]]}]})", 0,
       false, {}},
  };
}

class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, AppliesOrIgnoresAsAWhole) {
  const PayloadCase& c = GetParam();
  SyslogSettings block = kInForce;
  EXPECT_EQ(HandleSyslogSettingsPayload(c.payload.c_str(), block), c.result);
  // For a case without a change, `after` is just an empty filler and is not looked at; the block
  // must still equal the one it started from.
  EXPECT_TRUE(SameBlock(block, c.changes ? c.after : kInForce));
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadTest, ::testing::ValuesIn(PayloadCases()),
                         [](const ::testing::TestParamInfo<PayloadCase>& test_info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so "level
                           // 8" becomes "level_8". Labels must still differ after this
                           // replacement, since names in a suite must be unique.
                           for (const char* p = test_info.param.label; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

// Stands apart from the table because a std::string there can be empty but cannot be null.
TEST(SyslogSettingsMessageTest, NullPayloadIsIgnored) {
  SyslogSettings block = kInForce;
  EXPECT_EQ(HandleSyslogSettingsPayload(nullptr, block), 0);
  EXPECT_TRUE(SameBlock(block, kInForce));
}

// A payload from outside costs no more than its bound: 20 MiB of nesting is
// refused before any parse, and the next valid message still applies.
TEST(SyslogSettingsMessageTest, TwentyMegabytesOfNestingAreRefusedFastWithoutMemory) {
  // 20u << 20 is 20,971,520 opening brackets, none of them closed.
  const std::string deep = "{\"server\":" + std::string(20u << 20, '[');
  SyslogSettings block = kInForce;
  // Comes after the payload is built, so that the payload's own 20 MiB belong to the baseline and
  // not to the growth.
  ResetPeakRss();
  const long before = PeakRssKiB();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HandleSyslogSettingsPayload(deep.c_str(), block), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  const long grown = PeakRssKiB() - before;
  std::cout << "20 MiB nested payload refused in "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us, peak RSS grew by "
            << grown << " KiB\n";
  // A quarter of the payload's size: even a single full copy of the text would break this limit.
  EXPECT_LT(grown, 5 * 1024);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(SameBlock(block, kInForce));

  EXPECT_EQ(HandleSyslogSettingsPayload(Payload("10.0.0.2:514", "tcp", 3).c_str(), block), 1);
  EXPECT_TRUE(SameBlock(block, Block("10.0.0.2:514", "tcp", 3)));
}

TEST(SyslogSettingsMessageTest, DefaultsAndRecordValues) {
  SyslogSettingsMessage defaults;
  EXPECT_STREQ(defaults.Server(), "");
  EXPECT_STREQ(defaults.Protocol(), "udp");
  EXPECT_EQ(defaults.Level(), 7);
  EXPECT_TRUE(defaults.IsValid());

  // Level 8 is one past the highest valid level, 7. The message still reports and writes it as it
  // stands; only IsValid tells.
  SyslogSettings block = Block("h:1", "tcp", 8);
  SyslogSettingsMessage bound(&block);
  EXPECT_STREQ(bound.Server(), "h:1");
  EXPECT_STREQ(bound.Protocol(), "tcp");
  EXPECT_FALSE(bound.IsValid());

  char json[1024];
  // An assertion that ends the test, because the buffer is uninitialised and must not be read if
  // nothing was written.
  ASSERT_GT(bound.ToJsonString(json, sizeof json), 0);
  EXPECT_STREQ(json, R"({"server":"h:1","protocol":"tcp","level":8})");
}

// A false result from CopyTo does not mean an untouched record: the level has already changed from
// 6 to 2 while the server stayed. Code that needs all or nothing has to go through
// ApplySyslogSettings, which returns 0 here and keeps the block.
TEST(SyslogSettingsMessageTest, CopyToTakesTheLevelEvenWhenATextDoesNotFit) {
  SyslogSettings oversized = Block("", "udp", 2);
  std::memset(oversized.server, 'x', sizeof oversized.server);  // no terminator
  SyslogSettingsMessage message(&oversized);

  SyslogSettings record = kInForce;
  EXPECT_FALSE(message.CopyTo(record));
  EXPECT_EQ(record.level, 2);
  EXPECT_STREQ(record.server, kInForce.server);

  // Applied, such a message leaves the block in force as it was.
  SyslogSettings block = kInForce;
  EXPECT_EQ(ApplySyslogSettings(message, block), 0);
  EXPECT_TRUE(SameBlock(block, kInForce));
}

TEST(SyslogSettingsMessageTest, CopyText) {
  // Filled with question marks so that the fourth byte compared below can only be zero if CopyText
  // wrote the terminator.
  char field[4] = {'?', '?', '?', '?'};
  EXPECT_TRUE(CopyText("tcp", field, sizeof field));
  EXPECT_EQ(std::memcmp(field, "tcp", 4), 0);
  EXPECT_TRUE(CopyText("", field, sizeof field));
  EXPECT_EQ(field[0], '\0');

  char untouched[4] = {'a', 'b', 'c', '\0'};
  // The size counts the terminator: "tcpx" needs five bytes, and even the empty text needs one, so
  // size 0 fails. A refused copy writes nothing, not even a shortened text.
  EXPECT_FALSE(CopyText("tcpx", untouched, sizeof untouched));
  EXPECT_FALSE(CopyText(nullptr, untouched, sizeof untouched));
  EXPECT_FALSE(CopyText("a", nullptr, 4));
  EXPECT_FALSE(CopyText("", untouched, 0));
  EXPECT_STREQ(untouched, "abc");
}

// A length of -1 compares the whole texts, any other at most that many characters, stopping at the
// terminator: "ab" equals "ab" at length 10. A null equals nothing, not even another null.
TEST(SyslogSettingsMessageTest, TextEquals) {
  struct Case {
    const char* a;
    const char* b;
    int length;
    bool equal;
  } cases[] = {
      {"settings/syslog/get", "settings/syslog/get", -1, true},
      {"settings/syslog/get", "settings/syslog/ge", -1, false},
      {"settings/syslog/get", "Settings/syslog/get", -1, false},
      {"abcdef", "abcxyz", 3, true},
      {"abcdef", "abcxyz", 4, false},
      {"ab", "ab", 10, true},
      {"", "", -1, true},
      {"a", nullptr, -1, false},
      {nullptr, "a", -1, false},
      {nullptr, nullptr, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextEquals(c.a, c.b, c.length), c.equal)
        << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " / " << c.length;
  }
}

// The remote syslog in force, seen on real UDP listeners.
class RemoteSyslogMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first_.ok() && second_.ok());
    // Closes whatever an earlier test in this process left open, so that the remote syslog starts
    // out on first_.
    RemoteSyslogClose();
    RemoteSyslogInit(Server(first_).c_str(), "udp", 7);
    const uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    RemoteSyslogSetIdentity("A17", mac);
  }
  void TearDown() override {
    RemoteSyslogClose();
    // Waits up to about two seconds for senders still at work, because the listeners are destroyed
    // right after TearDown.
    for (int i = 0; i < 200 && RemoteSyslogSendersInFlight() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static std::string Server(const CaptureListener& l) { return "127.0.0.1:" + std::to_string(l.port()); }

  // Logs a line and reports which listener got it.
  const CaptureListener* Probe() {
    // The counts are taken before the line is logged, so lines received earlier do not count. The
    // first listener to grow is the answer; null means that neither did within about two seconds.
    size_t a = first_.Received().size(), b = second_.Received().size();
    LogMessage(kLogInfo, "probe");
    for (int i = 0; i < 200; ++i) {
      if (first_.Received().size() > a) return &first_;
      if (second_.Received().size() > b) return &second_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  UdpCapture first_;
  UdpCapture second_;
};

TEST_F(RemoteSyslogMoveTest, NewServerMovesTheRemoteSyslogEqualValuesDoNot) {
  ASSERT_EQ(Probe(), &first_);

  // The block says "second" while the remote syslog still sends to "first":
  // an equal message must not touch the remote side.
  SyslogSettings block = Block(Server(second_), "udp", 7);
  // Returns 1 because the message is valid, although nothing moves: the values are compared with
  // the block passed in, not with the server the remote syslog is using.
  EXPECT_EQ(HandleSyslogSettingsPayload(Payload(Server(second_), "udp", 7).c_str(), block), 1);
  EXPECT_EQ(Probe(), &first_);

  // A level of 8 is ignored, a new server is taken over.
  EXPECT_EQ(HandleSyslogSettingsPayload(Payload(Server(first_), "udp", 8).c_str(), block), 0);
  EXPECT_EQ(Probe(), &first_);
  // Puts the block back in step with the remote side, so that the same payload as before now
  // differs from it and causes the move.
  block = Block(Server(first_), "udp", 7);
  EXPECT_EQ(HandleSyslogSettingsPayload(Payload(Server(second_), "udp", 7).c_str(), block), 1);
  EXPECT_STREQ(block.server, Server(second_).c_str());
  EXPECT_EQ(Probe(), &second_);
}

}  // namespace
