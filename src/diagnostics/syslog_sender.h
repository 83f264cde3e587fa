#pragma once
// Remote syslog lines on their way: the job of one line, the one sender
// thread that sends the queued jobs in order, and the steps of one send
// (interface address, connect, format, send).
//
// The queue is bounded: when it is full the oldest line goes, so neither a
// burst of log lines nor a server that never answers costs more memory, a
// thread or a caller's time. The number of lines lost that way is appended
// to the text of the next line that gets through, as
// " [syslog: N earlier lines dropped]"; the line keeps its wire format.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/syslog_config.h"

struct SyslogJob {
  int severity = 0;
  std::string text;       // at most 511 bytes
  SyslogConfig config;    // copied when the message was accepted
};

inline constexpr size_t kSyslogLineBufferSize = 512;
inline constexpr size_t kSyslogQueueCapacity = 256;
// A TCP server that takes no connection costs a line this long, not the
// system's connect time-out of minutes.
inline constexpr std::chrono::milliseconds kSyslogConnectTimeout{1000};
// At Stop, queued lines still go out for this long; then the rest is dropped.
inline constexpr std::chrono::milliseconds kSyslogDrainOnStop{500};

class SyslogSender {
 public:
  SyslogSender() = default;
  // Stops and joins the thread.
  ~SyslogSender();
  SyslogSender(const SyslogSender&) = delete;
  SyslogSender& operator=(const SyslogSender&) = delete;

  // Starts the thread. False when it cannot be started (nothing is sent).
  bool Start();
  // Queues a line behind the others, dropping the oldest when the queue is
  // full. Waits for nothing but the queue's lock, never for the network.
  void Enqueue(SyslogJob job);
  // Points every queued line at the configuration now in force, so that a
  // change of server moves the queue instead of leaving it to the old one.
  // A line the new configuration would not send (remote logging off, or a
  // severity above its level) is dropped and counted as the full queue's
  // are. The line being sent keeps its server.
  void Retarget(const SyslogConfig& config);
  // Sends what is queued for at most kSyslogDrainOnStop (plus the connect
  // time-out of the line in hand), drops the rest, and joins the thread.
  // Enqueue takes nothing after it.
  void Stop();

  // Lines queued or being sent.
  size_t Pending() const;

 private:
  void Run();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<SyslogJob> queue_;
  bool in_hand_ = false;         // a line taken from the queue is being sent
  uint64_t unreported_ = 0;      // dropped and not yet named on a line that got through
  bool stopping_ = false;
  std::chrono::steady_clock::time_point drain_deadline_;
  std::thread thread_;
};

// Connects, sends one line and closes. True when the whole line was sent.
// `dropped`, when nonzero, is appended to the text as the drop note. The
// only traces of a failure are the connect lines on standard output.
bool SendSyslogJob(const SyslogJob& job, uint64_t dropped);

// The IPv4 address of the interface in dotted form; empty when it has none.
std::string InterfaceAddress(const char* interface_name);
// "<priority>stamp address identity: text" and a line feed unless the text
// ends with one. A line that would not fit the 512-byte buffer is cut to 511
// bytes whose last byte is turned into the line feed, so that it still ends
// the record on a stream. With `dropped` nonzero the drop note follows the
// text (before its line feed), and a long text is cut so that the note
// stays whole. Returns the line's length.
size_t FormatSyslogLine(char (&line)[kSyslogLineBufferSize], int severity, const std::string& stamp,
                        const std::string& address, const std::string& identity, const std::string& text,
                        uint64_t dropped = 0);
