#pragma once
// The one log call of the service.
//
// LogMessage writes the formatted text to the local system log, preceded by
// the tag of its severity ("[C] ", "[E] ", "[I] ", "[D] "), and hands the
// untagged text to the remote syslog client, which forwards it when the
// configured level allows its severity. It never fails towards its caller.
//
// The line is formatted once, into a buffer on the caller's stack (a line
// longer than it takes one allocation), so that a log call on the block
// path costs no heap call of its own.

enum LogSeverity : int {
  kLogCritical = 2,
  kLogError = 3,
  kLogInfo = 6,
  // Details beside a failure's own line, for a field engineer: forwarded
  // only where the remote level is 7.
  kLogDebug = 7,
};

void LogMessage(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens the local system log under ident (kept, not copied, as openlog keeps
// it) with the facility LOG_USER, and copies every line to standard error as
// "<ident>: <tagged text>\n" (no second line feed when the text ends with
// one): the bytes LOG_PERROR wrote, but written with one write(2) from the
// log call's own buffer instead of through a stdio stream made per line.
void OpenLocalLog(const char* ident);
// Closes the local system log. As after closelog with LOG_PERROR, the copy
// on standard error goes on, under the program's name.
void CloseLocalLog();

// Tools and tests watch the log through an observer: it receives the
// severity and untagged text of every line up to max_severity (by default
// all but the debug lines) on the logging thread. Null removes it.
using LogObserver = void (*)(int severity, const char* text);
void SetLogObserver(LogObserver observer, int max_severity = kLogInfo);
