// Our lines through a real syslog server: Debian's rsyslogd on loopback
// ports with its UDP and TCP inputs, writing what it parsed into a file.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "diagnostics/log.h"
#include "diagnostics/remote_syslog_support.h"
#include "support/file_contents.h"
#include "support/process.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";

// A port that was free a moment ago.
uint16_t FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port field is still zero here, so the kernel picks an unused port and getsockname reads
  // back which one. Closing the socket releases it, so the port is not reserved between this call
  // and the server's own bind.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool TcpPortOpen(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

class RsyslogTest : public RemoteSyslogFixture {
 protected:
  void SetUp() override {
    RemoteSyslogFixture::SetUp();
    char pattern[] = "/tmp/updater-rsyslog-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and is copied
    // to dir_ only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    udp_port_ = FreePort(SOCK_DGRAM);
    tcp_port_ = FreePort(SOCK_STREAM);
    std::ofstream conf(dir_ + "/rsyslog.conf");
    // The template writes one "host|tag|message" line per record. The doubled backslash leaves a
    // \n in the configuration text for rsyslog itself to expand into a line feed.
    conf << "global(workDirectory=\"" << dir_ << "\")\n"
         << "module(load=\"imudp\")\nmodule(load=\"imtcp\")\n"
         << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udp_port_ << "\")\n"
         << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcp_port_ << "\")\n"
         << "template(name=\"fields\" type=\"string\" string=\"%hostname%|%syslogtag%|%msg%\\n\")\n"
         << "*.* action(type=\"omfile\" file=\"" << dir_ << "/parsed.log\" template=\"fields\")\n";
    // Closing flushes the stream, so the whole configuration is on disk before the server starts.
    conf.close();
    ASSERT_EQ(access(kRsyslogd, X_OK), 0) << "rsyslog is not installed (scripts/test.sh installs it)";
    // With -n the server stays in the foreground, so the child process we hold is the server
    // itself and the later SIGTERM reaches it.
    ASSERT_TRUE(rsyslogd_.Start(kRsyslogd, {"-n", "-f", dir_ + "/rsyslog.conf", "-i", dir_ + "/rsyslogd.pid"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only the TCP port can be probed this way, since a UDP connect succeeds whether or not
    // anybody listens.
    while (!TcpPortOpen(tcp_port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(TcpPortOpen(tcp_port_)) << rsyslogd_.Stderr();
  }
  void TearDown() override {
    // The fixture waits for the senders first, while the server is still up to take their lines.
    RemoteSyslogFixture::TearDown();
    rsyslogd_.Signal(SIGTERM);
    rsyslogd_.WaitForExit(std::chrono::seconds(10));
    for (const char* name : {"/rsyslog.conf", "/rsyslogd.pid", "/parsed.log"}) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());  // rsyslog's own state files may keep it; harmless in /tmp
  }
  // Waits until the parsed file holds `lines` lines.
  std::string Parsed(size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = ReadText(dir_ + "/parsed.log");
      // Counting line feeds rather than text leaves out a line that is only half written. On a
      // timeout the text read so far is returned, and the caller's comparison then shows it.
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return text;
  }

  std::string dir_;
  uint16_t udp_port_ = 0, tcp_port_ = 0;
  ChildProcess rsyslogd_;
};

TEST_F(RsyslogTest, ServerParsesHostTagAndMessageOverUdpAndTcp) {
  const std::string host = Eth0Address();
  Configure("127.0.0.1:" + std::to_string(udp_port_), "udp", 7);
  LogMessage(kLogInfo, "over udp");
  ASSERT_TRUE(WaitForSenders());
  // The UDP line must be in the file before the TCP line is sent. The two inputs could otherwise
  // write in either order, and the comparison below expects UDP first.
  Parsed(1);
  // The update changes only the destination; the identity set by Configure stays in force.
  RemoteSyslogUpdate(("127.0.0.1:" + std::to_string(tcp_port_)).c_str(), "tcp", 7);
  LogMessage(kLogError, "over tcp\n");
  ASSERT_TRUE(WaitForSenders());
  const std::string parsed = Parsed(2);

  if (host.empty()) {
    // Without an eth0 address the line has two spaces in a row; the server
    // then reads the fields its own way, but the text still arrives.
    EXPECT_NE(parsed.find("over udp"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("over tcp"), std::string::npos) << parsed;
    return;
  }
  const std::string tag = std::string(kTestIdentity) + ":";
  // The tag field includes the colon, and the message field keeps the space after it, hence "|
  // over udp".
  EXPECT_EQ(parsed, host + "|" + tag + "| over udp\n" + host + "|" + tag + "| over tcp\n");
}

}  // namespace
