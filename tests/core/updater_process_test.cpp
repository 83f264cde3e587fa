// The real updater process: start banner, readiness wait, stop signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <string>

#include "core/discovery_client.h"
#include "device_paths.h"
#include "support/process.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kUpdater = UPDATER_BINARY_DIR "/src/updater";
const std::string kBanner = "\n\n/*************    Updater start    ***********************/";

class UpdaterProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path;
    for (const char* p = device_paths::kDeviceRoot; *p != '\0'; ++p) {
      path += *p;
      if (*p == '/') mkdir(path.c_str(), 0755);
    }
    mkdir(device_paths::kDeviceRoot, 0755);
  }

  // Starts the service and waits for its banner; the environment stays as
  // it is, since the service reads none.
  void StartUpdater() {
    ASSERT_TRUE(updater_.Start(kUpdater));
    ASSERT_TRUE(updater_.WaitForText(ChildProcess::Stream::kStderr, "Updater start", milliseconds(10000)))
        << updater_.Stderr();
  }

  // Sends the signal and returns the milliseconds until the process ended.
  long StopWith(int signal_number) {
    const auto sent = Clock::now();
    EXPECT_TRUE(updater_.Signal(signal_number));
    EXPECT_TRUE(updater_.WaitForExit(milliseconds(10000)));
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count());
  }

  void ExpectBannerFirst() {
    updater_.WaitForOutputEnd(milliseconds(5000));
    // The local log copies every line to standard error as "ident: text".
    EXPECT_EQ(updater_.Stderr().find("Updater: [C] " + kBanner + "\n"), 0u) << updater_.Stderr();
  }

  ShmAnnouncement shm_;
  ChildProcess updater_;
};

TEST_F(UpdaterProcessTest, SigtermDuringTheReadinessWaitEndsWithStatus255AtOnce) {
  StartUpdater();
  std::this_thread::sleep_for(milliseconds(500));  // well inside the wait
  const long latency = StopWith(SIGTERM);
  EXPECT_EQ(updater_.ExitCode(), 255);
  EXPECT_LT(latency, 2000);
  std::cout << "SIGTERM to exit during the readiness wait: " << latency << " ms\n";
  RecordProperty("sigterm_exit_ms", std::to_string(latency));
  ExpectBannerFirst();
  EXPECT_EQ(updater_.Stderr(), "Updater: [C] " + kBanner + "\n") << "nothing else is logged";
}

TEST_F(UpdaterProcessTest, WithTheSystemAnnouncedSigintEndsWithStatus0) {
  ASSERT_TRUE(shm_.AnnounceSystem());
  ASSERT_TRUE(shm_.AnnounceDeviceData(MakeDeviceData("A17", {1, 2, 3, 4, 5, 6}, "1234567890ABCDEF")));
  StartUpdater();
  // The discovery responder of the process binds once the device data is read.
  ASSERT_TRUE(updater_.WaitForText(ChildProcess::Stream::kStdout, "res is 0\n", milliseconds(10000)))
      << updater_.Stdout();
  DiscoveryClient client;
  std::string reply;
  ASSERT_TRUE(client.Ask(&reply, milliseconds(5000)));
  EXPECT_EQ(reply, "{\"model\":\"OX-2050\",\"serial\":\"1234567890ABCDEF\"}");

  std::this_thread::sleep_for(milliseconds(300));
  const long latency = StopWith(SIGINT);
  EXPECT_EQ(updater_.ExitCode(), 0) << updater_.Stderr();
  EXPECT_LT(latency, 5000);
  std::cout << "SIGINT to exit while running: " << latency << " ms\n";
  RecordProperty("sigint_exit_ms", std::to_string(latency));
  ExpectBannerFirst();
}

}  // namespace
