// The real updater process: start banner, readiness wait, stop signals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "build_info.h"
#include "service/discovery_client.h"
#include "device_paths.h"
#include "load/process_figures.h"
#include "support/process.h"
#include "service/updater_process_held_at_banner.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kUpdater = UPDATER_BINARY_DIR "/src/updater";
const std::string kBanner = "\n\n/*************    Updater start    ***********************/";
const std::string kBannerLine = "Updater: [C] " + kBanner + "\n";
// What every run logs before its readiness wait: the banner, then the build.
const std::string kStartLines = kBannerLine + "Updater: [I] Updater build " + build_info::kDescription + "\n";

// How soon after a stop signal the process must be gone, whatever it was
// doing: generous, as the machine is shared and sanitizers slow it down.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr milliseconds kStopBound{5000};
#else
constexpr milliseconds kStopBound{2000};
#endif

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
  EXPECT_EQ(updater_.Stderr(), kStartLines) << "nothing else is logged";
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

// Arguments first: with the device data announced, --version and --help
// print and exit before any socket or thread of the service exists. The
// answer goes into a pipe that is already full, so that the process is held
// in its write while a responder, had one started, would bind and print.
// (The running service's answer to discovery: the test above.)
TEST_F(UpdaterProcessTest, VersionAndHelpStartNothingOfTheService) {
  ASSERT_TRUE(shm_.AnnounceSystem());
  ASSERT_TRUE(shm_.AnnounceDeviceData(MakeDeviceData("A17", {1, 2, 3, 4, 5, 6}, "1234567890ABCDEF")));
  for (const char* argument : {"--version", "--help"}) {
    SCOPED_TRACE(argument);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filling(4096, '.');
    size_t filled = 0;
    for (ssize_t n; (n = write(out[1], filling.data(), filling.size())) > 0;) filled += static_cast<size_t>(n);
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);  // the child's writes block

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = kUpdater;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);
    struct Reaper {
      pid_t pid;
      int fd;
      ~Reaper() {
        if (pid > 0) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
        close(fd);
      }
    } reaper{pid, out[0]};

    std::this_thread::sleep_for(milliseconds(500));  // a responder thread binds in far less
    ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "not held in its write";
#ifndef UPDATER_TEST_EMULATOR  // the emulator's own threads count there
    EXPECT_EQ(EntriesIn("/proc/" + std::to_string(pid) + "/task"), 1) << "a thread was started";
#endif
    // Whoever bound the port with SO_REUSEADDR keeps a socket without it out.
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(kDiscoveryPort);
    EXPECT_EQ(bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0)
        << "UDP " << kDiscoveryPort << " is bound: " << std::strerror(errno);
    close(probe);

    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GE(output.size(), filled);
    output.erase(0, filled);
    const std::string first_line = "updater " + std::string(build_info::kDescription) + "\n";
    EXPECT_EQ(output.compare(0, first_line.size(), first_line), 0) << output;
    if (std::string(argument) == "--version") {
      EXPECT_EQ(output, first_line);
    }
    EXPECT_EQ(output.find("res is"), std::string::npos) << output;
  }
}

// A FIFO where the system segment belongs would hold an open for reading
// until a writer came; the wait must go on polling and still honour a stop.
TEST_F(UpdaterProcessTest, SigtermEndsTheReadinessWaitWithAFifoInPlaceOfTheSystemSegment) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const milliseconds bound = kStopBound;
#else
  const milliseconds bound{1000};
#endif
  ASSERT_EQ(mkfifo("/dev/shm/SystemAvailability", 0644), 0) << std::strerror(errno);
  StartUpdater();
  std::this_thread::sleep_for(milliseconds(500));  // well inside the wait
  const auto sent = Clock::now();
  ASSERT_TRUE(updater_.Signal(SIGTERM));
  ASSERT_TRUE(updater_.WaitForExit(milliseconds(5000))) << "the stop signal did not end the wait";
  const auto latency = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
  EXPECT_LT(latency.count(), bound.count());
  std::cout << "SIGTERM to exit with a FIFO as the system segment: " << latency.count() << " ms\n";
  EXPECT_EQ(updater_.ExitCode(), 255);
  ExpectBannerFirst();
  EXPECT_EQ(updater_.Stderr(), kStartLines) << "nothing else is logged";
}

// A stop signal at any moment of start-up ends the process in time. While
// it still waits for the system it ends with 255 and nothing after the
// banner; once the wait is over, start-up completes and an orderly shutdown
// returns 0. A signal that comes before the handler is installed ends the
// process by the signal itself, before the banner.
TEST_F(UpdaterProcessTest, StopSignalAtAnyMomentOfStartUpEndsTheProcess) {
  // From launch; the last one from the banner, so that each kind of end is
  // seen however slowly the machine starts the process.
  const int kAfterBanner = -1;
  const int delays_ms[] = {0, 1, 2, 3, 5, 8, 12, 20, 30, 50, 75, 100, 150, 200, 300, kAfterBanner};
  int killed_before_handler = 0, ended_waiting = 0, shut_down = 0;
  long slowest = 0;
  for (bool announced : {false, true}) {
    shm_.WithdrawAll();
    if (announced) {
      ASSERT_TRUE(shm_.AnnounceSystem());
    }
    for (int delay : delays_ms) {
      SCOPED_TRACE(std::string(announced ? "system announced" : "nothing announced") + ", SIGTERM after " +
                   (delay == kAfterBanner ? "the banner and 300" : std::to_string(delay)) + " ms");
      ChildProcess updater;
      ASSERT_TRUE(updater.Start(kUpdater));
      if (delay == kAfterBanner) {
        ASSERT_TRUE(updater.WaitForText(ChildProcess::Stream::kStderr, "Updater start", milliseconds(10000)));
      }
      std::this_thread::sleep_for(milliseconds(delay == kAfterBanner ? 300 : delay));
      const auto sent = Clock::now();
      ASSERT_TRUE(updater.Signal(SIGTERM));
      ASSERT_TRUE(updater.WaitForExit(milliseconds(30000))) << "the stop signal was lost";
      const long latency =
          static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count());
      EXPECT_LT(latency, kStopBound.count());
      slowest = std::max(slowest, latency);
      updater.WaitForOutputEnd(milliseconds(5000));
      const std::string log = updater.Stderr();

      if (updater.TermSignal() != 0) {
        EXPECT_EQ(updater.TermSignal(), SIGTERM);
        EXPECT_EQ(log.find("Updater start"), std::string::npos) << "the handler was installed: " << log;
        ++killed_before_handler;
      } else if (updater.ExitCode() == 255) {
        EXPECT_EQ(log, kStartLines) << "nothing of start-up runs after a stop during the wait";
        ++ended_waiting;
      } else {
        EXPECT_EQ(updater.ExitCode(), 0) << log;
        EXPECT_TRUE(announced) << "the wait cannot end without the system";
        EXPECT_EQ(log.find(kBannerLine), 0u) << log;
        ++shut_down;
      }
    }
  }
  std::cout << "stop signal at 0..300 ms from launch: " << killed_before_handler << " before the handler, "
            << ended_waiting << " ended waiting (255), " << shut_down << " shut down (0); slowest end " << slowest
            << " ms\n";
  RecordProperty("slowest_stop_ms", std::to_string(slowest));
  EXPECT_GT(ended_waiting, 0);
  EXPECT_GT(shut_down, 0);
}

// The signal arrives while the process is held in its banner write: after
// the handler is installed, before the readiness wait begins. The wait that
// begins afterwards must still see it.
TEST_F(UpdaterProcessTest, StopSignalBeforeTheReadinessWaitBeginsIsNotLost) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    UpdaterHeldAtBanner updater;
    ASSERT_TRUE(updater.Start(kUpdater));
    ASSERT_TRUE(updater.WaitUntilCatching(signal_number, milliseconds(10000)));
    ASSERT_TRUE(updater.Signal(signal_number));
    std::string log;
    EXPECT_TRUE(updater.ReadStderrToEnd(kStopBound, &log)) << "the stop signal was lost; it wrote: " << log;
    int status = 0;
    ASSERT_TRUE(updater.WaitForExit(kStopBound, &status));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    // The held banner write is restarted after the handler (SA_RESTART); under
    // ThreadSanitizer's own signal handling it may be dropped instead. Nothing
    // else may be written: the wait logs nothing before it ends.
    const std::string build_line = kStartLines.substr(kBannerLine.size());
    EXPECT_TRUE(log == kStartLines || log == build_line) << log;
  }
}

}  // namespace
