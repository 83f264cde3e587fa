#include "toolkit/engine_log_echo.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "diagnostics/log.h"

namespace {

// The observer is a plain function, so the run it collapses lives here.
struct HeldLine {
  std::mutex lock;
  int severity = 0;
  std::string text;
  unsigned count = 0;
};

HeldLine& Held() {
  static HeldLine held;
  return held;
}

void ShowLocked(HeldLine& held) {
  if (held.count == 0) return;
  if (held.count == 1) {
    std::fprintf(stderr, "  [%d] %s\n", held.severity, held.text.c_str());
  } else {
    std::fprintf(stderr, "  [%d] %s (repeated %u times)\n", held.severity, held.text.c_str(), held.count);
  }
  held.count = 0;
}

void Observe(int severity, const char* text) {
  HeldLine& held = Held();
  std::lock_guard<std::mutex> guard(held.lock);
  if (held.count > 0 && held.severity == severity && held.text == text) {
    ++held.count;
    return;
  }
  ShowLocked(held);
  held.severity = severity;
  held.text = text;
  held.count = 1;
}

}  // namespace

EngineLogEcho::EngineLogEcho() { SetLogObserver(&Observe); }

EngineLogEcho::~EngineLogEcho() {
  SetLogObserver(nullptr);
  Flush();
}

void EngineLogEcho::Flush() {
  HeldLine& held = Held();
  std::lock_guard<std::mutex> guard(held.lock);
  ShowLocked(held);
}
