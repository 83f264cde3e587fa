// Linked only into the test build of the service ("updater-faults"), with
// the partition seams: takes its fault points from the environment before
// main runs, on the partition that the command line names "fallback=".
//
//   UPDATER_FAULT_STOP_AT=block-written:N | verified | stamped
//       at that step the process writes "fault point reached: <step>" to
//       standard error and stops itself (SIGSTOP), so that the test can kill
//       it exactly there, as a power cut would
//   UPDATER_FAULT_FAIL=write:N:COUNT | datasync:N:COUNT | close:N:COUNT
//       that call of block N fails with EIO, COUNT times
//   UPDATER_FAULT_HANG_AT=STEP | STEP:SECONDS
//       the first time the worker reaches that step (named as above) it
//       alone hangs, for ever or for SECONDS, as on a medium that stops
//       answering, saying "fault point hangs: <step>" (and "fault point goes
//       on: <step>") on standard error

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_paths.h"
#include "partition_fault_seams.h"
#include "update/firmware_header.h"

namespace {

std::string g_stop_at;
std::string g_hang_at;
int g_hang_seconds = -1;  // -1: for ever
UpdateCall g_fail_call = UpdateCall::kWrite;
uint32_t g_fail_index = 0;
std::atomic<int> g_fail_count{0};
std::atomic<bool> g_hung{false};

std::string StepName(UpdateStep step, uint32_t index) {
  switch (step) {
    case UpdateStep::kBlockWritten: return "block-written:" + std::to_string(index);
    case UpdateStep::kVerified: return "verified";
    case UpdateStep::kStamped: return "stamped";
  }
  return "?";
}

void Say(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

void StopIfAsked(UpdateStep step, uint32_t index) {
  const std::string name = StepName(step, index);
  if (name == g_hang_at && !g_hung.exchange(true)) {
    Say("fault point hangs: " + name + "\n");
    if (g_hang_seconds < 0)
      for (;;) ::pause();
    std::this_thread::sleep_for(std::chrono::seconds(g_hang_seconds));
    Say("fault point goes on: " + name + "\n");
  }
  if (name != g_stop_at) return;
  Say("fault point reached: " + name + "\n");
  ::raise(SIGSTOP);
}

int FailIfAsked(UpdateCall call, uint32_t index) {
  if (call != g_fail_call || index != g_fail_index) return 0;
  for (int left = g_fail_count.load(); left > 0;)
    if (g_fail_count.compare_exchange_weak(left, left - 1)) return EIO;
  return 0;
}

const UpdateFaultHooks kHooks{&StopIfAsked, &FailIfAsked};

// The test writes the command line before it starts the service.
std::string FallbackFromCommandLine() {
  char path[256] = {};
  return ReadKernelCmdlineValueFrom(device_paths::kKernelCmdline, "fallback=", path, sizeof path) ? path : "";
}

bool InstallFromEnvironment() {
  if (const char* stop = std::getenv("UPDATER_FAULT_STOP_AT")) g_stop_at = stop;
  if (const char* hang = std::getenv("UPDATER_FAULT_HANG_AT")) {
    // STEP or STEP:SECONDS, where the step block-written:N holds a colon of its own.
    const std::string text = hang;
    const size_t step_colon = text.rfind("block-written:", 0) == 0 ? text.find(':') : std::string::npos;
    const size_t colon = text.find(':', step_colon == std::string::npos ? 0 : step_colon + 1);
    g_hang_at = text.substr(0, colon);
    if (colon != std::string::npos) g_hang_seconds = std::atoi(text.c_str() + colon + 1);
  }
  if (const char* fail = std::getenv("UPDATER_FAULT_FAIL")) {
    char call[16] = {};
    unsigned index = 0;
    int count = 0;
    if (std::sscanf(fail, "%15[a-z]:%u:%d", call, &index, &count) == 3) {
      g_fail_call = std::strcmp(call, "datasync") == 0 ? UpdateCall::kDataSync
                    : std::strcmp(call, "close") == 0  ? UpdateCall::kClose
                                                       : UpdateCall::kWrite;
      g_fail_index = index;
      g_fail_count.store(count);
    } else {
      std::fprintf(stderr, "UPDATER_FAULT_FAIL: expected write:N:COUNT, datasync:N:COUNT or close:N:COUNT, got '%s'\n",
                   fail);
    }
  }
  InstallPartitionFaultHooks(FallbackFromCommandLine().c_str(), &kHooks);
  return true;
}

const bool g_installed = InstallFromEnvironment();

}  // namespace
