#include "diagnostics/log.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "diagnostics/remote_syslog.h"

namespace {

std::atomic<LogObserver> g_observer{nullptr};
std::atomic<int> g_observer_max_severity{kLogInfo};

const char* TagOf(int severity) {
  switch (severity) {
    case kLogCritical: return "[C] ";
    case kLogError: return "[E] ";
    case kLogInfo: return "[I] ";
    case kLogDebug: return "[D] ";
    default: return "";
  }
}

}  // namespace

void SetLogObserver(LogObserver observer, int max_severity) {
  g_observer_max_severity.store(max_severity);
  g_observer.store(observer);
}

void LogMessage(int severity, const char* format, ...) {
  char small[512];
  std::string large;
  const char* text = small;

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    small[0] = '\0';
  } else if (static_cast<size_t>(length) >= sizeof small) {
    // The local log keeps the whole line; only the remote side cuts it.
    // Without memory for it the line stays cut: no exception leaves a log call.
    try {
      large.resize(static_cast<size_t>(length) + 1);
      std::vsnprintf(&large[0], large.size(), format, again);
      large.resize(static_cast<size_t>(length));
      text = large.c_str();
    } catch (const std::bad_alloc&) {
    }
  }
  va_end(again);

  syslog(severity, "%s%s", TagOf(severity), text);
  LogObserver observer = g_observer.load();
  if (observer && severity <= g_observer_max_severity.load()) observer(severity, text);
  RemoteSyslogForward(severity, text);
}
