#pragma once
// The one log call of the service.
//
// LogMessage writes the formatted text to the local system log, preceded by
// the tag of its severity ("[C] ", "[E] ", "[I] ", "[D] "), and hands the
// untagged text to the remote syslog client, which forwards it when the
// configured level allows its severity. It never fails towards its caller.

enum LogSeverity : int {
  kLogCritical = 2,
  kLogError = 3,
  kLogInfo = 6,
  // Details beside a failure's own line, for a field engineer: forwarded
  // only where the remote level is 7.
  kLogDebug = 7,
};

void LogMessage(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tools and tests watch the log through an observer: it receives the
// severity and untagged text of every line up to max_severity (by default
// all but the debug lines) on the logging thread. Null removes it.
using LogObserver = void (*)(int severity, const char* text);
void SetLogObserver(LogObserver observer, int max_severity = kLogInfo);
