// Linked only into the test build of the service ("updater-faults"): takes
// its fault points from the environment before main runs.
//
//   UPDATER_FAULT_STOP_AT=block-written:N | verified | stamped
//       at that step the process writes "fault point reached: <step>" to
//       standard error and stops itself (SIGSTOP), so that the test can kill
//       it exactly there, as a power cut would
//   UPDATER_FAULT_HANG_AT=block-written:N | verified | stamped
//       at that step the worker writes "fault point reached: <step>" to
//       standard error and never returns, as in a call on a medium that
//       never answers
//   UPDATER_FAULT_FAIL=write:N:COUNT | datasync:N:COUNT | close:N:COUNT
//       that call of block N fails with EIO, COUNT times

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/update_fault_hooks.h"

namespace {

std::string g_stop_at;
std::string g_hang_at;
UpdateCall g_fail_call = UpdateCall::kWrite;
uint32_t g_fail_index = 0;
std::atomic<int> g_fail_count{0};

std::string StepName(UpdateStep step, uint32_t index) {
  switch (step) {
    case UpdateStep::kBlockWritten: return "block-written:" + std::to_string(index);
    case UpdateStep::kVerified: return "verified";
    case UpdateStep::kStamped: return "stamped";
  }
  return "?";
}

void StopIfAsked(UpdateStep step, uint32_t index) {
  const std::string name = StepName(step, index);
  if (name != g_stop_at && name != g_hang_at) return;
  const std::string line = "fault point reached: " + name + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  if (name == g_stop_at) {
    ::raise(SIGSTOP);
    return;
  }
  for (;;) ::pause();
}

int FailIfAsked(UpdateCall call, uint32_t index) {
  if (call != g_fail_call || index != g_fail_index) return 0;
  for (int left = g_fail_count.load(); left > 0;)
    if (g_fail_count.compare_exchange_weak(left, left - 1)) return EIO;
  return 0;
}

const UpdateFaultHooks kHooks{&StopIfAsked, &FailIfAsked};

bool InstallFromEnvironment() {
  if (const char* stop = std::getenv("UPDATER_FAULT_STOP_AT")) g_stop_at = stop;
  if (const char* hang = std::getenv("UPDATER_FAULT_HANG_AT")) g_hang_at = hang;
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
  InstallUpdateFaultHooks(&kHooks);
  return true;
}

const bool g_installed = InstallFromEnvironment();

}  // namespace
