// The remote syslog under load and against a server that takes no
// connection: one sender thread, lines in the order they were logged, a
// bounded queue whose losses are counted on the next line that gets
// through, and no thread, descriptor or wait that grows with the log rate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "diagnostics/log.h"
#include "diagnostics/remote_syslog_support.h"
#include "support/listeners.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string Server(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A TCP server that hangs: it listens with a backlog of 0 and takes no
// connection, so the kernel completes one handshake into the backlog and
// drops every further SYN. Once told to accept, it widens the backlog,
// takes the connections one after the other and reads each to its end, so
// its entries (one per connection) keep the order in which the sender made
// them.
class StalledTcpServer {
 public:
  StalledTcpServer() {
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) return;
    stop_read_.Reset(stop[0]);
    stop_write_.Reset(stop[1]);
    listener_.Reset(OpenLoopbackSocket(SOCK_STREAM, 0, &port_));
  }
  ~StalledTcpServer() {
    if (thread_.joinable()) {
      ssize_t woken = write(stop_write_.get(), "x", 1);
      (void)woken;
      thread_.join();
    }
  }
  StalledTcpServer(const StalledTcpServer&) = delete;
  StalledTcpServer& operator=(const StalledTcpServer&) = delete;

  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return port_; }
  void StartAccepting() {
    if (!ok() || thread_.joinable()) return;
    // Wide enough for every line a test sends: the sender may run far ahead
    // of a reader that takes one connection at a time.
    EXPECT_EQ(listen(listener_.get(), 1024), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  std::vector<std::string> Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }
  // True once an entry containing `text` has arrived within the timeout.
  bool WaitForText(const std::string& text, milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] {
      return std::any_of(received_.begin(), received_.end(),
                         [&](const std::string& e) { return e.find(text) != std::string::npos; });
    });
  }
  bool WaitFor(size_t count, milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return received_.size() >= count; });
  }

 private:
  // False when told to stop.
  bool WaitReadable(int fd) const {
    pollfd fds[2] = {{stop_read_.get(), POLLIN, 0}, {fd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    return fds[0].revents == 0;
  }
  void Serve() {
    while (WaitReadable(listener_.get())) {
      UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.ok()) continue;
      std::string bytes;
      for (;;) {
        if (!WaitReadable(connection.get())) return;
        char buffer[4096];
        const ssize_t n = recv(connection.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(std::move(bytes));
      }
      changed_.notify_all();
    }
  }

  UniqueFd listener_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
};

// The number n of a line whose text is "line n" (possibly followed by the
// drop note), or -1.
long SequenceOf(const std::string& entry) {
  const std::string mark = ": line ";
  const size_t at = entry.find(mark);
  if (at == std::string::npos) return -1;
  return std::strtol(entry.c_str() + at + mark.size(), nullptr, 10);
}

// The count of the drop note on a line, 0 without one.
unsigned long long DropNoteOf(const std::string& entry) {
  const std::string mark = " [syslog: ";
  const size_t at = entry.find(mark);
  if (at == std::string::npos) return 0;
  const unsigned long long count = std::strtoull(entry.c_str() + at + mark.size(), nullptr, 10);
  EXPECT_NE(entry.find(" earlier lines dropped]\n", at), std::string::npos) << entry;
  return count;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class RemoteSyslogBoundedTest : public RemoteSyslogFixture {};

TEST_F(RemoteSyslogBoundedTest, LinesArriveInTheOrderTheyWereLogged) {
  constexpr int kLines = 100;
  for (const char* protocol : {"udp", "tcp"}) {
    SCOPED_TRACE(protocol);
    UdpCapture udp;
    StalledTcpServer tcp;
    ASSERT_TRUE(udp.ok() && tcp.ok());
    tcp.StartAccepting();
    const bool over_udp = std::string(protocol) == "udp";
    Configure(Server(over_udp ? udp.port() : tcp.port()), protocol, 7);
    for (int i = 0; i < kLines; ++i) LogMessage(kLogInfo, "line %d", i);
    ASSERT_TRUE(over_udp ? udp.WaitFor(kLines, milliseconds(30000)) : tcp.WaitFor(kLines, milliseconds(30000)));
    ASSERT_TRUE(WaitForSenders());
    const std::vector<std::string> lines = over_udp ? udp.Received() : tcp.Received();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
      EXPECT_TRUE(IsSyslogLine(lines[static_cast<size_t>(i)], 70, Eth0Address(), kTestIdentity,
                               "line " + std::to_string(i)))
          << lines[static_cast<size_t>(i)];
    }
  }
}

// 4000 lines against a server that takes no connection: the log calls go on
// at once, the process keeps its threads and descriptors, each failed connect
// leaves its console line, and once the server accepts, the lines flow again
// in order with the count of those the full queue dropped. Every line is
// accounted for: sent, dropped and counted, or lost at a failed connect.
TEST_F(RemoteSyslogBoundedTest, AServerThatTakesNoConnectionCostsNoThreadsDescriptorsOrWaits) {
  constexpr int kBurst = 4000;
  StalledTcpServer server;
  ASSERT_TRUE(server.ok());
  const int threads_unconfigured = ThreadCount();
  Configure(Server(server.port()), "tcp", 7);
  testing::internal::CaptureStdout();  // before the idle figures: the capture holds descriptors too
  const int idle_threads = ThreadCount();
  const int idle_descriptors = OpenDescriptorCount();
  EXPECT_EQ(idle_threads, threads_unconfigured + 1) << "one sender thread";

  int peak_threads = idle_threads, peak_descriptors = idle_descriptors;
  auto sample = [&] {
    peak_threads = std::max(peak_threads, ThreadCount());
    peak_descriptors = std::max(peak_descriptors, OpenDescriptorCount());
  };
  Clock::duration longest_call{};
  const auto burst_start = Clock::now();
  for (int i = 0; i < kBurst; ++i) {
    const auto before = Clock::now();
    LogMessage(kLogInfo, "line %d", i);
    longest_call = std::max(longest_call, Clock::now() - before);
    if (i % 50 == 0) sample();
  }
  const auto burst = Clock::now() - burst_start;
  // The sender meanwhile works through connects that time out.
  for (const auto until = Clock::now() + milliseconds(3000); Clock::now() < until;) {
    sample();
    std::this_thread::sleep_for(milliseconds(20));
  }

  EXPECT_LE(peak_threads, idle_threads + 1);
  EXPECT_LE(peak_descriptors, idle_descriptors + 1) << "the one socket of the line in hand";
  EXPECT_LT(longest_call, milliseconds(500)) << "a log call waited for the network";

  server.StartAccepting();
  LogMessage(kLogInfo, "line %d", kBurst);
  const bool last_arrived = server.WaitForText(": line " + std::to_string(kBurst), milliseconds(60000));
  const bool drained = WaitForSenders();
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(last_arrived && drained);
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
  std::cout << "idle: " << idle_threads << " threads, " << idle_descriptors << " descriptors; peak under "
            << kBurst << " lines to a stalled server: " << peak_threads << " threads, " << peak_descriptors
            << " descriptors; burst " << ms(burst) << " ms, longest LogMessage " << ms(longest_call) << " ms\n";

  const std::vector<std::string> entries = server.Received();
  const size_t timed_out = Occurrences(console, "2.connect to 127.0.0.1 failed: Connection timed out\n");
  EXPECT_GE(timed_out, 2u);
  EXPECT_EQ(Occurrences(console, "\n"), timed_out) << console;
  unsigned long long noted = 0;
  long previous = -1;
  for (const std::string& entry : entries) {
    EXPECT_EQ(entry.rfind("<70>", 0), 0u) << entry;
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 1) << entry;
    const long sequence = SequenceOf(entry);
    EXPECT_GT(sequence, previous) << entry;
    previous = sequence;
    noted += DropNoteOf(entry);
  }
  std::cout << entries.size() << " lines arrived, " << noted << " counted as dropped, " << timed_out
            << " lost at a connect that timed out\n";
  EXPECT_GT(noted, static_cast<unsigned long long>(kBurst - 256 - 100));
  EXPECT_EQ(entries.size() + noted + timed_out, static_cast<size_t>(kBurst + 1));
}

// Close joins the sender: with a server that takes no connection it returns
// after a short drain, and the thread is gone.
TEST_F(RemoteSyslogBoundedTest, CloseReturnsSoonWithAStalledServerAndEndsTheSender) {
  StalledTcpServer server;
  ASSERT_TRUE(server.ok());
  const int threads = SettledThreadCount();
  const int descriptors = OpenDescriptorCount();
  Configure(Server(server.port()), "tcp", 7);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 300; ++i) LogMessage(kLogInfo, "line %d", i);
  std::this_thread::sleep_for(milliseconds(100));  // the sender is in a connect that will time out
  const auto start = Clock::now();
  RemoteSyslogClose();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  testing::internal::GetCapturedStdout();
  std::cout << "RemoteSyslogClose with 300 lines queued for a stalled server: " << took.count() << " ms\n";
  EXPECT_LT(took, milliseconds(5000));
  EXPECT_EQ(RemoteSyslogSendersInFlight(), 0);
  EXPECT_EQ(SettledThreadCount(), threads);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  LogMessage(kLogInfo, "after close");  // goes nowhere, and nothing waits
}

// Lines queued for a server that takes no connection follow a change of
// server: they go to the new one, in order, instead of costing a connect
// time-out each on the old one. A change that switches remote logging off
// drops them with a count, which the next line that gets through carries.
TEST_F(RemoteSyslogBoundedTest, AChangeOfServerMovesTheQueueOrDropsItWithACount) {
  constexpr long kLines = 20;
  StalledTcpServer old_server, new_server;
  ASSERT_TRUE(old_server.ok() && new_server.ok());
  new_server.StartAccepting();
  // The old server's one backlog place taken, so that every connect of the
  // sender to it hangs.
  UniqueFd filler(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(old_server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto queue_for_the_old_server = [&] {
    Configure(Server(old_server.port()), "tcp", 7);
    for (long i = 0; i < kLines; ++i) LogMessage(kLogInfo, "line %ld", i);
    std::this_thread::sleep_for(milliseconds(100));  // the first line is in a connect that will time out
  };
  testing::internal::CaptureStdout();

  queue_for_the_old_server();
  RemoteSyslogUpdate(Server(new_server.port()).c_str(), "tcp", 7);
  ASSERT_TRUE(new_server.WaitForText(": line 19", milliseconds(10000)));
  ASSERT_TRUE(WaitForSenders());
  std::vector<std::string> moved = new_server.Received();
  const size_t lost = Occurrences(testing::internal::GetCapturedStdout(), "Connection timed out");
  EXPECT_LE(lost, 1u) << "only the line in hand tries the old server";
  ASSERT_EQ(moved.size() + lost, size_t(kLines));
  for (size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(SequenceOf(moved[i]), long(i + lost)) << moved[i];

  testing::internal::CaptureStdout();
  queue_for_the_old_server();
  RemoteSyslogUpdate("no port", "tcp", 7);  // remote logging off
  RemoteSyslogUpdate(Server(new_server.port()).c_str(), "tcp", 7);
  LogMessage(kLogInfo, "line %ld", kLines);
  ASSERT_TRUE(new_server.WaitForText(": line 20", milliseconds(10000)));
  ASSERT_TRUE(WaitForSenders());
  const size_t lost_again = Occurrences(testing::internal::GetCapturedStdout(), "Connection timed out");
  const std::vector<std::string> after = new_server.Received();
  ASSERT_EQ(after.size(), moved.size() + 1);
  EXPECT_EQ(SequenceOf(after.back()), kLines);
  EXPECT_EQ(DropNoteOf(after.back()) + lost_again, static_cast<unsigned long long>(kLines)) << after.back();
}

}  // namespace
