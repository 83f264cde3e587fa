#pragma once
// The one log call of the service.
//
// LogMessage writes the formatted text to the local system log, preceded by
// the tag of its severity ("[C] ", "[E] ", "[I] "), and hands the untagged
// text to the remote syslog client. It never fails towards its caller.

enum LogSeverity : int {
  kLogCritical = 2,
  kLogError = 3,
  kLogInfo = 6,
};

void LogMessage(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tools and tests watch the log through an observer: it receives every line's
// severity and untagged text on the logging thread. Null removes it.
using LogObserver = void (*)(int severity, const char* text);
void SetLogObserver(LogObserver observer);
