#pragma once
// Collects the log lines of a test through the log observer.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/log.h"

using LogLines = std::vector<std::pair<int, std::string>>;

class LogCapture {
 public:
  LogCapture() {
    {
      // A thread of an earlier test may still log through the observer.
      std::lock_guard<std::mutex> lock(Lock());
      Lines().clear();
    }
    SetLogObserver(&Observe);
  }
  ~LogCapture() { SetLogObserver(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  LogLines Take() {
    std::lock_guard<std::mutex> lock(Lock());
    LogLines lines = Lines();
    Lines().clear();
    return lines;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static LogLines& Lines() {
    static LogLines lines;
    return lines;
  }
  static void Observe(int severity, const char* text) {
    std::lock_guard<std::mutex> lock(Lock());
    Lines().emplace_back(severity, text);
  }
};
