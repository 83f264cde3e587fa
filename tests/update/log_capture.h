#pragma once
// Collects the service's log lines (untagged text with severity) while alive.

#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/log.h"

class LogCapture {
 public:
  struct Line {
    int severity;
    std::string text;
  };
  using Hook = void (*)(const std::string& text);

  LogCapture() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
    HookSlot() = nullptr;
    SetLogObserver(&Observe);
  }
  ~LogCapture() { SetLogObserver(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Called for every line before the logging call returns.
  void OnLine(Hook hook) {
    std::lock_guard<std::mutex> lock(Mutex());
    HookSlot() = hook;
  }
  std::vector<Line> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<Line> taken;
    taken.swap(Lines());
    return taken;
  }
  // The texts, each prefixed with the local tag of its severity.
  std::vector<std::string> Tagged() {
    std::vector<std::string> out;
    for (const Line& line : Take())
      out.push_back(std::string(line.severity == kLogError ? "[E] " : line.severity == kLogInfo ? "[I] " : "[C] ") +
                    line.text);
    return out;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
  static Hook& HookSlot() {
    static Hook hook = nullptr;
    return hook;
  }
  static void Observe(int severity, const char* text) {
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Lines().push_back({severity, text});
      hook = HookSlot();
    }
    if (hook) hook(text);
  }
};
