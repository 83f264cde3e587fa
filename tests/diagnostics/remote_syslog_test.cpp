/*
 * Sends log messages through the remote syslog code to listeners on loopback and checks which
 * lines arrive, where, and in what exact form. A typical test opens a UDP or TCP capture,
 * configures server, protocol, level and identity, logs, and waits for the senders before it
 * compares. The configuration is shared by the whole process, so the fixture closes it before and
 * after each test. Other tests watch standard output, descriptor counts and thread counts for side
 * effects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "diagnostics/remote_syslog_support.h"
#include "support/listeners.h"

namespace {

using std::chrono::milliseconds;

// The sum is made as an int, so it can leave the 16-bit range: port 40000 with offset 65536 gives
// "105536", and with offset -65536 gives "-25536".
std::string Server(uint16_t port, int offset = 0) { return "127.0.0.1:" + std::to_string(port + offset); }

// Waits until the senders are done, then a little for the listener to read.
std::vector<std::string> SettledReceived(const CaptureListener& listener) {
  EXPECT_TRUE(WaitForSenders());
  // No test sends a million lines, so this wait is meant to run its full 100 ms and let surplus
  // lines show up as well.
  listener.WaitFor(1000000, milliseconds(100));
  return listener.Received();
}

class RemoteSyslogTest : public RemoteSyslogFixture {};

TEST_F(RemoteSyslogTest, UdpAndTcpCarryTheSameExactLine) {
  for (const char* protocol : {"udp", "tcp"}) {
    SCOPED_TRACE(protocol);
    UdpCapture udp;
    TcpCapture tcp;
    ASSERT_TRUE(udp.ok() && tcp.ok());
    // Both listeners are open in each round, so a line sent over the wrong protocol would be
    // counted below. The cast gives the two branches a common type.
    const CaptureListener& listener = std::string(protocol) == "udp" ? static_cast<CaptureListener&>(udp) : tcp;
    Configure(Server(listener.port()), protocol, 7);
    LogMessage(kLogInfo, "hello %d", 42);
    ASSERT_TRUE(listener.WaitFor(1, milliseconds(10000)));
    const std::string received = listener.Received().at(0);
    // The priority is 64 plus the severity, so informational (6) gives 70.
    EXPECT_TRUE(IsSyslogLine(received, 70, Eth0Address(), kTestIdentity, "hello 42")) << received;
    EXPECT_EQ(SettledReceived(udp).size() + SettledReceived(tcp).size(), 1u);
  }
}

// A serial text from the device data with a line break and a space must not
// start a second record on the stream or split the identity field.
TEST_F(RemoteSyslogTest, SerialWithLineBreakAndSpaceGivesOneLinePerMessageOverTcp) {
  TcpCapture tcp;
  ASSERT_TRUE(tcp.ok());
  // Init and SetIdentity are called directly because Configure would set its own fixed serial.
  RemoteSyslogInit(Server(tcp.port()).c_str(), "tcp", 7);
  RemoteSyslogSetIdentity("A\nB C", kTestMac);
  LogMessage(kLogInfo, "first");
  LogMessage(kLogError, "second");
  ASSERT_TRUE(tcp.WaitFor(2, milliseconds(10000)));
  const std::vector<std::string> received = SettledReceived(tcp);
  ASSERT_EQ(received.size(), 2u);
  for (const std::string& line : received) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    // Lines are recognised by their text, not their position, so this test does not depend on the
    // order of arrival.
    const bool is_first = line.find("first") != std::string::npos;
    EXPECT_TRUE(IsSyslogLine(line, is_first ? 70 : 67, Eth0Address(), "OX-2050_A-B-C_0A1B2C3D4E5F",
                             is_first ? "first" : "second"))
        << line;
  }
}

TEST_F(RemoteSyslogTest, EachLineEndsWithOneLineFeedAndTcpUsesAConnectionPerLine) {
  TcpCapture tcp;
  Configure(Server(tcp.port()), "tcp", 7);
  // One message brings its own line feed and the other does not; both must arrive with exactly
  // one.
  LogMessage(kLogError, "first\n");
  LogMessage(kLogCritical, "second");
  ASSERT_TRUE(tcp.WaitFor(2, milliseconds(10000)));
  const std::vector<std::string> lines = SettledReceived(tcp);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsSyslogLine(lines[0], 67, Eth0Address(), kTestIdentity, "first")) << lines[0];
  EXPECT_TRUE(IsSyslogLine(lines[1], 66, Eth0Address(), kTestIdentity, "second")) << lines[1];
}

TEST_F(RemoteSyslogTest, ConfigurationDecidesWhatIsSent) {
  UdpCapture udp;
  TcpCapture tcp;
  ASSERT_TRUE(udp.ok() && tcp.ok());
  struct Case {
    const char* name;
    std::string server;
    const char* protocol;
    uint8_t level;
    int severity;
    bool to_udp;
    bool to_tcp;
  };
  // The wrapping cases reach the listener because only the low 16 bits of the port count. Level 8
  // is outside the accepted range and stops even severity 2, rather than letting more through.
  const Case cases[] = {
      {"level 7 passes 6", Server(udp.port()), "udp", 7, 6, true, false},
      {"level 5 stops 6", Server(udp.port()), "udp", 5, 6, false, false},
      {"level 0 passes 0", Server(udp.port()), "udp", 0, 0, true, false},
      {"level 0 stops 2", Server(udp.port()), "udp", 0, 2, false, false},
      {"level 8", Server(udp.port()), "udp", 8, 2, false, false},
      {"tcp", Server(tcp.port()), "tcp", 7, 3, false, true},
      {"upper-case protocol", Server(udp.port()), "UDP", 7, 6, false, false},
      {"empty protocol", Server(udp.port()), "", 7, 6, false, false},
      {"no port", "127.0.0.1", "udp", 7, 6, false, false},
      {"bad port", "127.0.0.1:abc", "udp", 7, 6, false, false},
      {"port above 65535 wraps", Server(udp.port(), 65536), "udp", 7, 6, true, false},
      {"negative port wraps", Server(udp.port(), -65536), "udp", 7, 6, true, false},
      {"white space and sign", "127.0.0.1: +" + std::to_string(udp.port()), "udp", 7, 6, true, false},
  };
  // Counted after both listeners are open, so their own sockets are part of the baseline.
  int descriptors = OpenDescriptorCount();
  size_t udp_count = 0, tcp_count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.server, c.protocol, c.level);
    testing::internal::CaptureStdout();
    LogMessage(c.severity, "case %s", c.name);
    // The capture has to last until the senders are done, because a failure would be printed while
    // sending and not inside LogMessage.
    ASSERT_TRUE(WaitForSenders());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "dropped lines leave no console trace";
    // The listeners live through all cases, so the expected counts are running totals: the first
    // three cases give 1, 1 and 2 for UDP. A case that must send nothing leaves its total
    // unchanged.
    udp_count += c.to_udp;
    tcp_count += c.to_tcp;
    EXPECT_EQ(SettledReceived(udp).size(), udp_count);
    EXPECT_EQ(SettledReceived(tcp).size(), tcp_count);
    const std::vector<std::string> got = c.to_tcp ? tcp.Received() : udp.Received();
    if (c.to_udp || c.to_tcp) {
      ASSERT_FALSE(got.empty());
      // The case name in the text ties the newest line to this case, so an earlier line cannot
      // satisfy the check.
      EXPECT_NE(got.back().find(std::string(": case ") + c.name + "\n"), std::string::npos) << got.back();
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(RemoteSyslogTest, NothingIsSentWithoutConfigurationOrIdentity) {
  UdpCapture udp;
  const std::string server = Server(udp.port());

  LogMessage(kLogCritical, "before any configuration");
  RemoteSyslogUpdate(server.c_str(), "udp", 7);  // no configuration: no effect
  RemoteSyslogSetIdentity("A17", kTestMac);      // likewise, and not kept for later
  LogMessage(kLogCritical, "after update and identity");
  RemoteSyslogInit(server.c_str(), "udp", 7);
  LogMessage(kLogCritical, "configured, no identity");
  // None of the messages so far may arrive: the first two had no configuration, the third had no
  // identity.
  EXPECT_TRUE(SettledReceived(udp).empty());

  RemoteSyslogSetIdentity("A17", kTestMac);
  LogMessage(kLogCritical, "now");
  // The line must have arrived before the close, so the result does not depend on what closing
  // does to lines still waiting.
  ASSERT_TRUE(udp.WaitFor(1, milliseconds(10000)));
  RemoteSyslogClose();
  LogMessage(kLogCritical, "after close");
  const std::vector<std::string> got = SettledReceived(udp);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(": now\n"), std::string::npos);
}

TEST_F(RemoteSyslogTest, FirstInitWinsUpdateKeepsTheIdentityAndSecondIdentityReplaces) {
  UdpCapture first, second;
  RemoteSyslogInit(Server(first.port()).c_str(), "udp", 7);
  // A configuration is already active, so this second call changes nothing and "one" still goes to
  // the first listener.
  RemoteSyslogInit(Server(second.port()).c_str(), "udp", 7);
  RemoteSyslogSetIdentity("A17", kTestMac);
  LogMessage(kLogInfo, "one");
  ASSERT_TRUE(first.WaitFor(1, milliseconds(10000)));

  RemoteSyslogUpdate(Server(second.port()).c_str(), "udp", 7);
  const uint8_t other_mac[6] = {0, 0, 0, 0, 0, 5};
  // Each address byte gives two digits, zeros included, so this one reads 000000000005.
  RemoteSyslogSetIdentity("B2", other_mac);
  LogMessage(kLogInfo, "two");
  ASSERT_TRUE(second.WaitFor(1, milliseconds(10000)));
  EXPECT_EQ(SettledReceived(first).size(), 1u);
  EXPECT_NE(second.Received().at(0).find(" OX-2050_B2_000000000005: two\n"), std::string::npos);
}

// The device's zone may change while the service runs; the next line's
// stamp follows it. The fixture starts in UTC; the zone changes by setenv
// alone, with no sender in flight.
TEST_F(RemoteSyslogTest, TimeStampFollowsAChangeOfZoneWhileRunning) {
  UdpCapture udp;
  Configure(Server(udp.port()), "udp", 7);
  const std::string head = "<70>";
  // The zone starts at index 23: 4 characters of priority plus 19 of date and time.
  const size_t zone_at = head.size() + std::string("2026-01-01T00:00:00").size();
  LogMessage(kLogInfo, "in utc");
  ASSERT_TRUE(udp.WaitFor(1, milliseconds(10000)));
  ASSERT_TRUE(WaitForSenders());
  // POSIX zone texts count hours west of UTC as positive, so "-5" means five hours ahead and the
  // stamp ends in +05:00. No sender may be running, because setenv is not safe while another
  // thread reads the environment.
  setenv("TZ", "<+05>-5", 1);
  LogMessage(kLogInfo, "in plus five");
  ASSERT_TRUE(udp.WaitFor(2, milliseconds(10000)));
  ASSERT_TRUE(WaitForSenders());

  const std::vector<std::string> lines = udp.Received();  // the second was sent after the first arrived
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsSyslogLine(lines[0], 70, Eth0Address(), kTestIdentity, "in utc")) << lines[0];
  // IsSyslogLine accepts only a +00:00 stamp, so this line is checked piece by piece.
  EXPECT_EQ(lines[1].find(head), 0u);
  EXPECT_EQ(lines[1].substr(zone_at, 7), "+05:00 ") << lines[1];
  EXPECT_NE(lines[1].find(": in plus five\n"), std::string::npos) << lines[1];
}

TEST_F(RemoteSyslogTest, LongMessageIsSentCutToTheLineBuffer) {
  UdpCapture udp;
  Configure(Server(udp.port()), "udp", 7);
  LogMessage(kLogInfo, "%s", std::string(2000, 'x').c_str());
  ASSERT_TRUE(udp.WaitFor(1, milliseconds(10000)));
  const std::string line = udp.Received().at(0);
  EXPECT_EQ(line.size(), 511u);
  EXPECT_EQ(line.back(), '\n');
  // The first line feed is also the last byte, so the cut took text away and kept the terminator.
  EXPECT_EQ(line.find('\n'), 510u);
}

TEST_F(RemoteSyslogTest, ConnectFailuresAreReportedOnStandardOutputOnly) {
  uint16_t closed_port;
  {
    TcpCapture probe;
    // The listener goes away at the end of this block, which leaves a port that nobody listens on
    // and makes the connect fail with a refusal.
    closed_port = probe.port();
  }
  struct Case {
    std::string server;
    std::string console;
  };
  // Names under .invalid never resolve. The resolver's own error text differs between systems, so
  // those expectations stop after "failed: " and are compared as prefixes.
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(closed_port), "2.connect to 127.0.0.1 failed: Connection refused\n"},
      {"no-such-host.invalid:514", "1.connect to no-such-host.invalid failed: "},
      // A stored server text with a line feed stays on its console line.
      {"no-such-host.invalid\n[E] FORGED LINE:514", "1.connect to no-such-host.invalid\\x0A[E] FORGED LINE failed: "},
  };
  int descriptors = OpenDescriptorCount();
  for (const Case& c : cases) {
    Configure(c.server, "tcp", 7);
    testing::internal::CaptureStdout();
    LogMessage(kLogError, "lost");
    ASSERT_TRUE(WaitForSenders());
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find(c.console), 0u) << c.server;
    EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(RemoteSyslogTest, BurstsFromManyThreadsLeaveNoThreadOrDescriptorBehind) {
  UdpCapture udp;
  TcpCapture tcp;
  const int descriptors = OpenDescriptorCount();
  Configure(Server(udp.port()), "udp", 7);
  // Taken after Configure but before the loggers start, so anything above this number is a thread
  // left over from the burst.
  const int threads = ThreadCount();  // with the one sender thread
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Thread 0 switches to TCP at i = 0, 5, 10, 15, 20 and back to UDP at i = 2, 7, 12, 17,
        // 22, while the other three keep logging. The destination thus changes with lines still on
        // their way.
        if (t == 0 && i % 5 == 0) RemoteSyslogUpdate(Server(tcp.port()).c_str(), "tcp", 7);
        if (t == 0 && i % 5 == 2) RemoteSyslogUpdate(Server(udp.port()).c_str(), "udp", 7);
        LogMessage(kLogInfo, "burst %d %d", t, i);
      }
    });
  }
  for (auto& l : loggers) l.join();
  ASSERT_TRUE(WaitForSenders());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count may fall a little after a thread's work has ended, so it is polled instead of read
  // once.
  while (ThreadCount() > threads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  // 100 lines are logged, but a full queue drops lines and UDP may lose them, so only more than
  // half is required.
  EXPECT_GT(SettledReceived(udp).size() + SettledReceived(tcp).size(), 50u);
  RemoteSyslogClose();
}

}  // namespace
