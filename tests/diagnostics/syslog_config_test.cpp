/*
 * Checks the parts of remote syslog that need no network: splitting the server text, deciding
 * whether a message is forwarded, building the device identity and formatting the line. Tables of
 * cases run through each function, with separate checks at the length limits. The parts feed each
 * other: the split gives the host and port the filter looks at, and the identity becomes a field
 * of the line.
 */
#include "diagnostics/syslog_config.h"

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/device_identity.h"
#include "diagnostics/syslog_sender.h"

namespace {

TEST(SyslogConfig, ServerTextSplitsIntoHostAndPortByTheTextToIntRules) {
  struct Case {
    const char* text;
    const char* server;
    int32_t port;
  };
  // When no number can be read after the colon, or it does not fit 32 bits, the whole text stays
  // the server and the port is -1. A written "-1" also gives port -1, but there the host is split
  // off.
  const Case cases[] = {
      {"10.0.0.5:514", "10.0.0.5", 514},
      {"logs.example:6514", "logs.example", 6514},
      {"10.0.0.5", "10.0.0.5", -1},
      {"10.0.0.5:", "10.0.0.5:", -1},
      {"10.0.0.5:abc", "10.0.0.5:abc", -1},
      {"10.0.0.5: 514", "10.0.0.5", 514},          // leading white space
      {"10.0.0.5:+514", "10.0.0.5", 514},          // a sign
      {"10.0.0.5:514abc", "10.0.0.5", 514},        // stops at the first non-digit
      {"10.0.0.5:70000", "10.0.0.5", 70000},       // sent to 70000 mod 65536
      {"10.0.0.5:-2", "10.0.0.5", -2},
      {"10.0.0.5:-1", "10.0.0.5", -1},
      {"10.0.0.5:2147483647", "10.0.0.5", 2147483647},
      {"10.0.0.5:2147483648", "10.0.0.5:2147483648", -1},   // out of range
      {"10.0.0.5:99999999999999999999", "10.0.0.5:99999999999999999999", -1},
      {"a:1:2", "a", 1},                           // the first colon splits
      {":514", "", 514},
      {"", "", -1},
  };
  for (const Case& c : cases) {
    SyslogConfig config;
    // Set beforehand to show that filling in server, protocol and level leaves the identity alone.
    config.identity = "kept";
    FillSyslogConfig(&config, c.text, "udp", 6);
    EXPECT_EQ(config.server, c.server) << c.text;
    EXPECT_EQ(config.port, c.port) << c.text;
    EXPECT_EQ(config.identity, "kept");
  }
}

TEST(SyslogConfig, FilterLetsThroughOnlyWhatACompleteConfigurationAllows) {
  struct Case {
    const char* name;
    const char* server;
    const char* protocol;
    uint8_t level;
    const char* identity;
    int severity;
    bool forwarded;
  };
  // A message passes when its severity is between 0 and the level, the level is at most 7, the
  // protocol is exactly "udp" or "tcp", and host, port and identity are all present. Each refused
  // case breaks one of these. "h:-1" parses as a number, but -1 is also the mark for a missing
  // port, so it is refused.
  const Case cases[] = {
      {"informational under level 7", "h:514", "udp", 7, "id", 6, true},
      {"tcp", "h:514", "tcp", 7, "id", 6, true},
      {"severity equal to level", "h:514", "udp", 6, "id", 6, true},
      {"above level", "h:514", "udp", 5, "id", 6, false},
      {"level 0 lets 0 through", "h:514", "udp", 0, "id", 0, true},
      {"level 0 stops 2", "h:514", "udp", 0, "id", 2, false},
      {"level 8", "h:514", "udp", 8, "id", 2, false},
      {"negative severity", "h:514", "udp", 7, "id", -1, false},
      {"upper-case protocol", "h:514", "UDP", 7, "id", 6, false},
      {"empty protocol", "h:514", "", 7, "id", 6, false},
      {"unknown protocol", "h:514", "tls", 7, "id", 6, false},
      {"no port", "h", "udp", 7, "id", 6, false},
      {"bad port", "h:x", "udp", 7, "id", 6, false},
      {"port -1", "h:-1", "udp", 7, "id", 6, false},
      {"empty host", ":514", "udp", 7, "id", 6, false},
      {"no identity", "h:514", "udp", 7, "", 6, false},
  };
  for (const Case& c : cases) {
    SyslogConfig config;
    FillSyslogConfig(&config, c.server, c.protocol, c.level);
    config.identity = c.identity;
    EXPECT_EQ(SyslogConfigAccepts(config, c.severity), c.forwarded) << c.name;
  }
}

TEST(DeviceIdentity, ModelSerialAndMacInUpperCaseHex) {
  struct Case {
    const char* serial;
    uint8_t mac[6];
    const char* identity;
  };
  // An empty serial keeps both underscores, so the fields stay in place. Replacement goes byte by
  // byte: in the last case six control or non-ASCII bytes become six hyphens, two of them for one
  // UTF-8 letter, while the colon is kept.
  const Case cases[] = {
      {"A17", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, "OX-2050_A17_0A1B2C3D4E5F"},
      {"x", {5, 0, 0xFF, 0xab, 1, 0x10}, "OX-2050_x_0500FFAB0110"},
      {"", {0, 0, 0, 0, 0, 0}, "OX-2050__000000000000"},
      // Bytes that would break the line or its fields become hyphens.
      {"A\nB C", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, "OX-2050_A-B-C_0A1B2C3D4E5F"},
      {"\r\t\x7f\x85\xc3\xa4:x", {1, 2, 3, 4, 5, 6}, "OX-2050_------:x_010203040506"},
  };
  for (const Case& c : cases) {
    std::string identity;
    ASSERT_TRUE(FormatDeviceIdentity(c.serial, c.mac, &identity));
    EXPECT_EQ(identity, c.identity);
  }
  // 7 + 1 + serial + 1 + 12 bytes: 234 serial characters fit in 255, 235 do not.
  const uint8_t mac[6] = {};
  std::string identity = "before";
  EXPECT_TRUE(FormatDeviceIdentity(std::string(234, 's').c_str(), mac, &identity));
  EXPECT_EQ(identity.size(), 255u);
  // Reset so that the failing call below can be seen to leave the output untouched, not cleared or
  // cut short.
  identity = "before";
  EXPECT_FALSE(FormatDeviceIdentity(std::string(235, 's').c_str(), mac, &identity));
  EXPECT_EQ(identity, "before");
}

TEST(SyslogLine, LineFieldsPriorityAndSingleLineFeed) {
  char line[kSyslogLineBufferSize];
  struct Case {
    int severity;
    const char* address;
    const char* text;
    const char* expected;
  };
  // The number in front is 64 plus the severity, so 2 gives 66. An empty address still keeps its
  // separators, which leaves two spaces. One closing line feed in the text is not doubled, but a
  // second one is kept, as the last case shows.
  const Case cases[] = {
      {6, "192.0.2.2", "hello", "<70>T 192.0.2.2 ID: hello\n"},
      {2, "192.0.2.2", "ends with feed\n", "<66>T 192.0.2.2 ID: ends with feed\n"},
      {3, "", "no address", "<67>T  ID: no address\n"},
      {0, "a", "two\n\n", "<64>T a ID: two\n\n"},
  };
  for (const Case& c : cases) {
    size_t length = FormatSyslogLine(line, c.severity, "T", c.address, "ID", c.text);
    // The returned length includes the line feed, so the string is built from it and needs no
    // terminating zero.
    EXPECT_EQ(std::string(line, length), c.expected);
  }
}

TEST(SyslogLine, OverlongLineIsCutTo511BytesAndStillEndsWithALineFeed) {
  char line[kSyslogLineBufferSize];
  // The fields in front of the text take 66 bytes here, so of the 511 characters only 444 fit
  // before the line feed: 66 + 444 + 1 = 511.
  const std::string text(511, 'm');
  size_t length = FormatSyslogLine(line, 6, "2026-01-01T00:00:00+00:00", "192.0.2.2", "OX-2050_A17_0A1B2C3D4E5F", text);
  ASSERT_EQ(length, 511u);
  const std::string cut(line, length);
  EXPECT_EQ(cut.find("<70>2026-01-01T00:00:00+00:00 192.0.2.2 OX-2050_A17_0A1B2C3D4E5F: mmm"), 0u);
  EXPECT_EQ(cut.back(), '\n');
  EXPECT_EQ(cut.find('\n'), 510u);
}

// The count of lines a full queue dropped rides on the next line that gets
// through: after the text, before its one line feed, and whole even when
// the text has to give way.
TEST(SyslogLine, DropNoteFollowsTheTextAndSurvivesACut) {
  char line[kSyslogLineBufferSize];
  struct Case {
    const char* text;
    uint64_t dropped;
    const char* expected;
  };
  // A count of 0 adds no note. The large count does not fit 32 bits and must be printed whole.
  // With an empty text two spaces follow the colon: the separator and the one that begins the
  // note.
  const Case cases[] = {
      {"hello", 0, "<70>T a ID: hello\n"},
      {"hello", 3, "<70>T a ID: hello [syslog: 3 earlier lines dropped]\n"},
      {"ends with feed\n", 12345678901, "<70>T a ID: ends with feed [syslog: 12345678901 earlier lines dropped]\n"},
      {"", 1, "<70>T a ID:  [syslog: 1 earlier lines dropped]\n"},
  };
  for (const Case& c : cases) {
    size_t length = FormatSyslogLine(line, 6, "T", "a", "ID", c.text, c.dropped);
    EXPECT_EQ(std::string(line, length), c.expected);
  }

  const std::string note = " [syslog: 7 earlier lines dropped]\n";
  // The front fields take 265 bytes with the 255-byte identity and the note takes 35 with its line
  // feed, so 211 of the 511 text characters remain. Only the text is shortened; identity and note
  // stay whole.
  size_t length = FormatSyslogLine(line, 6, "T", "a", std::string(255, 'i'), std::string(511, 'm'), 7);
  ASSERT_EQ(length, 511u);
  const std::string cut(line, length);
  EXPECT_EQ(cut.substr(cut.size() - note.size()), note);
  EXPECT_NE(cut.find(std::string(255, 'i') + ": mmm"), std::string::npos);
  EXPECT_EQ(cut.find('\n'), 510u);
}

}  // namespace
