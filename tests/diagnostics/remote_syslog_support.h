#pragma once
// Shared by the remote syslog tests: a clean configuration per test, UTC as
// the local zone, and waiting until every queued line has been sent.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "diagnostics/remote_syslog.h"

inline bool WaitForSenders(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (RemoteSyslogSendersInFlight() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The IPv4 address of eth0 as the system lists it; empty without one.
inline std::string Eth0Address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string address;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || std::strcmp(a->ifa_name, "eth0") != 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    address = text;
    break;
  }
  freeifaddrs(list);
  return address;
}

// True when `stamp` has the shape of a UTC time stamp: digits where the
// pattern "0000-00-00T00:00:00+00:00" has '0', the other characters as given.
inline bool IsUtcStamp(const std::string& stamp) {
  const std::string pattern = "0000-00-00T00:00:00+00:00";
  if (stamp.size() != pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool ok = pattern[i] == '0' ? (stamp[i] >= '0' && stamp[i] <= '9') : stamp[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// True when `line` is "<priority>stamp address identity: text\n" with a UTC stamp.
inline bool IsSyslogLine(const std::string& line, int priority, const std::string& address,
                         const std::string& identity, const std::string& text) {
  const std::string head = "<" + std::to_string(priority) + ">";
  const std::string tail = " " + address + " " + identity + ": " + text + "\n";
  const size_t stamp_length = 25;
  return line.size() == head.size() + stamp_length + tail.size() && line.compare(0, head.size(), head) == 0 &&
         IsUtcStamp(line.substr(head.size(), stamp_length)) &&
         line.compare(head.size() + stamp_length, std::string::npos, tail) == 0;
}

inline const uint8_t kTestMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
inline const char kTestIdentity[] = "OX-2050_A17_0A1B2C3D4E5F";

class RemoteSyslogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    RemoteSyslogClose();
  }
  void TearDown() override {
    EXPECT_TRUE(WaitForSenders());
    RemoteSyslogClose();
  }
  static void Configure(const std::string& server, const char* protocol, uint8_t level) {
    RemoteSyslogClose();
    RemoteSyslogInit(server.c_str(), protocol, level);
    RemoteSyslogSetIdentity("A17", kTestMac);
  }
};
