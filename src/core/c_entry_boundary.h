#pragma once
// The one noexcept boundary of every entry from C code: a library callback
// or a thread start routine runs its body through RunCEntry. Whatever the
// body throws stops here; one local log line names the entry point, and the
// caller gets the fallback value, from which the component takes up a
// defined state (a retry, a dropped message, a parked timer).
//
// The line goes straight to the local log (and its copy on standard
// error) with the error tag, not
// through LogMessage: this layer stands below the log call, and the
// escape may well be out of memory, when forwarding the line to the remote
// server (a copy and a thread) is the last thing to try. Nothing here
// allocates or throws.

#include <syslog.h>

#include "core/local_log.h"

#include <exception>
#include <type_traits>
#include <utility>

// Writes "<entry>. Unexpected exception: <what>" to the local log. Only
// inside a catch handler.
inline void ReportEscapedException(const char* entry) noexcept {
  const char* what = "unknown";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  LocalLog(LOG_ERR, "[E] %s. Unexpected exception: %s", entry != nullptr ? entry : "?", what);
}

// Runs body(); its result, or fallback when it throws.
template <typename Result, typename Body>
Result RunCEntry(const char* entry, Result fallback, Body&& body) noexcept {
  static_assert(std::is_nothrow_move_constructible<Result>::value, "the fallback must not throw");
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ReportEscapedException(entry);
    return fallback;
  }
}

// Runs body(), which returns nothing; true unless it threw.
template <typename Body>
bool RunCEntry(const char* entry, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    ReportEscapedException(entry);
    return false;
  }
}
