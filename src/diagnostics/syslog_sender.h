#pragma once
// One remote syslog line on its way: the job that a detached sender thread
// owns, and the steps of that thread (interface address, connect, format,
// send). A sender touches nothing but its own job.

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

#include "diagnostics/syslog_config.h"

struct SyslogJob {
  int severity = 0;
  std::string text;       // at most 511 bytes
  SyslogConfig config;    // copied when the message was accepted
};

inline constexpr size_t kSyslogLineBufferSize = 512;

// The whole sender, run on its own thread: connects, sends one line, closes.
// Best effort; the only traces of a failure are the connect lines on
// standard output (and a local line should anything throw).
void RunSyslogSender(std::unique_ptr<SyslogJob> job) noexcept;

// The IPv4 address of the interface in dotted form; empty when it has none.
std::string InterfaceAddress(const char* interface_name);
// "<priority>stamp address identity: text" and a line feed unless the text
// ends with one. A line that would not fit the 512-byte buffer is cut to 511
// bytes whose last byte is turned into the line feed, so that it still ends
// the record on a stream. Returns the line's length.
size_t FormatSyslogLine(char (&line)[kSyslogLineBufferSize], int severity, const std::string& stamp,
                        const std::string& address, const std::string& identity, const std::string& text);
