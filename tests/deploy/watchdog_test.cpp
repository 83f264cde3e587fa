// The service as systemd's Type=notify sees it, through a notify socket of
// the test's own (a real AF_UNIX datagram socket named by $NOTIFY_SOCKET):
// READY=1 once it serves, WATCHDOG=1 while it makes progress, none while
// the update worker hangs on a block for longer than the watchdog period
// (the test build's hook holds the worker alone), pings again once it goes
// on, STOPPING=1 at the end.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/unique_fd.h"
#include "deploy_support.h"
#include "update/simulated_device.h"

namespace {

using namespace simulated_device;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string FaultBinary() { return std::string(UPDATER_BINARY_DIR) + "/tests/updater-faults"; }

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    socket_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = socket_.ok() && ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool Ok() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next datagram within the timeout; "" when none came.
  std::string Next(std::chrono::milliseconds timeout) {
    pollfd ready{socket_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return "";
    char text[256];
    const ssize_t size = ::recv(socket_.get(), text, sizeof text, 0);
    return size > 0 ? std::string(text, static_cast<size_t>(size)) : "";
  }
  // Waits for that state, skipping others; false when it did not come.
  bool WaitFor(const std::string& state, std::chrono::milliseconds timeout) {
    for (const auto end = Clock::now() + timeout; Clock::now() < end;)
      if (Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) == state) return true;
    return false;
  }

 private:
  std::string path_;
  UniqueFd socket_;
  bool bound_ = false;
};

TEST(Watchdog, PingsStopWhileTheWorkerHangsAndComeBackWhenItGoesOn) {
  deploy_test::OpenFolder folder;
  ASSERT_TRUE(folder.Ok());
  NotifySocket notify(folder.path() + "/notify");
  ASSERT_TRUE(notify.Ok());

  Device device;
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.KillUpdater());
  // A 1 s watchdog; the worker hangs 8 s on block 0.
  const auto hang = 8s;
  ASSERT_TRUE(device.StartUpdater(FaultBinary(), {"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=1000000",
                                                  "UPDATER_FAULT_HANG_AT=block-written:0:8"}));
  EXPECT_EQ(notify.Next(5s), "READY=1") << "the first word is the readiness";
  for (int ping = 0; ping < 3; ++ping) ASSERT_EQ(notify.Next(5s), "WATCHDOG=1") << "ping " << ping;

  auto tools = ToolsClient();
  ASSERT_NE(tools, nullptr);
  const std::vector<uint8_t> image = Image(3 * 65536 - 500);
  const std::vector<uint8_t> chunk = Chunk(0, 0, image.data());
  ASSERT_TRUE(tools->Publish(kChunkPutTopic, chunk.data(), chunk.size(), 1));
  ASSERT_TRUE(device.updater().WaitForText(ChildProcess::Stream::kStderr, "fault point hangs: block-written:0", 20s));
  const auto hang_seen = Clock::now();

  // Pings may still come within the first period of the hang (and the half
  // period between pings); after that, none until the worker goes on.
  const auto quiet_from = hang_seen + 2500ms;
  const auto quiet_until = hang_seen + hang - 2s;
  int late_pings = 0;
  while (Clock::now() < quiet_until) {
    const std::string state = notify.Next(100ms);
    if (state == "WATCHDOG=1" && Clock::now() >= quiet_from) ++late_pings;
  }
  EXPECT_EQ(late_pings, 0) << "the watchdog was fed while the worker hung";

  ASSERT_TRUE(device.updater().WaitForText(ChildProcess::Stream::kStderr, "fault point goes on: block-written:0", 20s));
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 5s)) << "no ping once the worker went on";
  MqttTestMessage answer;
  EXPECT_TRUE(tools->WaitForMessage(kChunkResponseTopic, &answer)) << "block 0 was answered";

  ASSERT_TRUE(device.updater().Signal(SIGTERM));
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", 10s));
  ASSERT_TRUE(device.updater().WaitForExit(10s));
  EXPECT_EQ(device.updater().ExitCode(), 0);
}

}  // namespace
