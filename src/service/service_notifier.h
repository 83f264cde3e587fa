#pragma once
// Tells the service manager (systemd, Type=notify) that the service is ready,
// that it is alive, and that it stops: one datagram per state on the Unix
// socket that $NOTIFY_SOCKET names ("READY=1", "WATCHDOG=1", "STOPPING=1").
// These variables are the service manager's protocol, not a configuration:
// without $NOTIFY_SOCKET (not started by systemd) nothing is sent and
// nothing else changes.
//
// The watchdog: $WATCHDOG_USEC (for this process, $WATCHDOG_PID) gives the
// period within which systemd expects a ping. Alive() pings at half of it,
// and only while the longest step in work has run for less than the whole
// period: a worker stuck on the medium, or a message handler stuck behind
// it, stops the pings, and systemd restarts the service one period later.
//
// Threads: the main loop's only.

#include <cstdint>
#include <string>

#include "core/unique_fd.h"

class ServiceNotifier {
 public:
  // Reads the variables once.
  ServiceNotifier();

  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  void Ready() { Send("READY=1"); }
  void Stopping() { Send("STOPPING=1"); }
  // Called from every turn of the main loop with the longest time (ms) that
  // a step of the service's threads has been running.
  void Alive(int64_t longest_step_ms);

  // The watchdog period in ms; 0 when there is no watchdog.
  int64_t WatchdogPeriodMs() const { return watchdog_period_ms_; }

 private:
  void Send(const char* state);

  std::string socket_path_;  // "" when not run by systemd; "@..." abstract
  UniqueFd socket_;
  int64_t watchdog_period_ms_ = 0;
  int64_t last_ping_ms_ = 0;
  bool send_failure_logged_ = false;
};
