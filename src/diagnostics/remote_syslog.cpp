#include "diagnostics/remote_syslog.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "diagnostics/device_identity.h"
#include "diagnostics/syslog_config.h"
#include "diagnostics/syslog_sender.h"

namespace {

constexpr size_t kTextLimit = 511;

struct RemoteSyslogState {
  std::mutex lock;
  std::unique_ptr<SyslogConfig> config;
  std::unique_ptr<SyslogSender> sender;  // exists exactly while config does
};

// Never destroyed: threads that log while the process exits still find it.
RemoteSyslogState& State() {
  static RemoteSyslogState* state = new RemoteSyslogState;
  return *state;
}

}  // namespace

void RemoteSyslogInit(const char* server, const char* protocol, uint8_t level) {
  RemoteSyslogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.config) return;
  auto config = std::unique_ptr<SyslogConfig>(new (std::nothrow) SyslogConfig);
  auto sender = std::unique_ptr<SyslogSender>(new (std::nothrow) SyslogSender);
  if (!config || !sender) return;
  try {
    FillSyslogConfig(config.get(), server, protocol, level);
  } catch (const std::exception&) {
    return;  // out of memory: no remote log
  }
  if (!sender->Start()) return;  // no thread: no remote log, a later Init may try again
  state.config = std::move(config);
  state.sender = std::move(sender);
}

void RemoteSyslogUpdate(const char* server, const char* protocol, uint8_t level) {
  RemoteSyslogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.config) return;
  // Reached from the connection's callback thread, which no exception may
  // reach. Out of memory keeps the settings in force.
  try {
    SyslogConfig updated = *state.config;
    FillSyslogConfig(&updated, server, protocol, level);
    *state.config = std::move(updated);
    state.sender->Retarget(*state.config);
  } catch (const std::exception&) {
  }
}

void RemoteSyslogSetIdentity(const char* serial, const uint8_t* mac) {
  RemoteSyslogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.config || mac == nullptr) return;
  try {
    FormatDeviceIdentity(serial, mac, &state.config->identity);
  } catch (const std::exception&) {
  }
}

void RemoteSyslogClose() {
  RemoteSyslogState& state = State();
  std::unique_ptr<SyslogSender> sender;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.config.reset();
    sender = std::move(state.sender);
  }
  // Joined outside the lock: log calls meanwhile find no configuration and
  // go on at once.
  if (sender) sender->Stop();
}

void RemoteSyslogForward(int severity, const char* text) {
  RemoteSyslogState& state = State();
  try {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.config || !SyslogConfigAccepts(*state.config, severity)) return;
    SyslogJob job;
    job.severity = severity;
    job.text.assign(text != nullptr ? text : "", text != nullptr ? strnlen(text, kTextLimit) : 0);
    job.config = *state.config;
    state.sender->Enqueue(std::move(job));
  } catch (const std::exception&) {
    // out of memory: the line is lost
  }
}

int RemoteSyslogSendersInFlight() {
  RemoteSyslogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.sender ? static_cast<int>(state.sender->Pending()) : 0;
}
