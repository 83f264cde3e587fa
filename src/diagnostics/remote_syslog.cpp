#include "diagnostics/remote_syslog.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "diagnostics/device_identity.h"
#include "diagnostics/syslog_config.h"
#include "diagnostics/syslog_sender.h"

namespace {

constexpr size_t kTextLimit = 511;

struct RemoteSyslogState {
  std::mutex lock;
  std::unique_ptr<SyslogConfig> config;
};

// Never destroyed: threads that log while the process exits still find it.
RemoteSyslogState& State() {
  static RemoteSyslogState* state = new RemoteSyslogState;
  return *state;
}

std::atomic<int> g_senders_in_flight{0};

// An exception leaving a detached thread would end the process; out of
// memory in a sender only loses its line.
void SenderThread(std::unique_ptr<SyslogJob> job) {
  try {
    RunSyslogSender(std::move(job));
  } catch (const std::exception&) {
  }
  g_senders_in_flight.fetch_sub(1);
}

}  // namespace

void RemoteSyslogInit(const char* server, const char* protocol, uint8_t level) {
  RemoteSyslogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.config) return;
  auto config = std::unique_ptr<SyslogConfig>(new (std::nothrow) SyslogConfig);
  if (!config) return;
  try {
    FillSyslogConfig(config.get(), server, protocol, level);
  } catch (const std::exception&) {
    return;  // out of memory: no remote log
  }
  state.config = std::move(config);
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
  std::lock_guard<std::mutex> guard(state.lock);
  state.config.reset();
}

void RemoteSyslogForward(int severity, const char* text) {
  RemoteSyslogState& state = State();
  std::unique_ptr<SyslogJob> job;
  try {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.config || !SyslogConfigAccepts(*state.config, severity)) return;
    job.reset(new SyslogJob);
    job->severity = severity;
    job->text.assign(text != nullptr ? text : "", text != nullptr ? strnlen(text, kTextLimit) : 0);
    job->config = *state.config;
  } catch (const std::exception&) {
    return;  // out of memory: the line is lost
  }
  g_senders_in_flight.fetch_add(1);
  try {
    std::thread(SenderThread, std::move(job)).detach();
  } catch (const std::exception&) {
    g_senders_in_flight.fetch_sub(1);  // the job went with the failed start
  }
}

int RemoteSyslogSendersInFlight() { return g_senders_in_flight.load(); }
