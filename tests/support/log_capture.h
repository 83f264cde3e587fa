#pragma once
// Collects the service's log lines (severity and untagged text) through the
// log observer while alive.

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/log.h"

struct LogLine {
  int severity;
  std::string text;
  bool operator==(const LogLine& other) const { return severity == other.severity && text == other.text; }
};
inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << "{" << line.severity << ", \"" << line.text << "\"}";
}
using LogLines = std::vector<LogLine>;

class LogCapture {
 public:
  LogCapture() {
    {
      // A thread of an earlier test may still log through the observer.
      std::lock_guard<std::mutex> lock(Mutex());
      Lines().clear();
    }
    SetLogObserver(&Observe);
  }
  ~LogCapture() { SetLogObserver(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines since the last Take, in the order they were logged.
  LogLines Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    LogLines taken;
    taken.swap(Lines());
    return taken;
  }
  // The same, each text preceded by the local log's tag of its severity.
  std::vector<std::string> Tagged() {
    std::vector<std::string> tagged;
    for (const LogLine& line : Take()) {
      const char* tag = line.severity == kLogError ? "[E] " : line.severity == kLogInfo ? "[I] " : "[C] ";
      tagged.push_back(tag + line.text);
    }
    return tagged;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static LogLines& Lines() {
    static LogLines lines;
    return lines;
  }
  static void Observe(int severity, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back({severity, text});
  }
};
