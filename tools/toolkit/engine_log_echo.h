#pragma once
// The service's log lines as a tool shows them on standard error,
// "  [severity] text". A run of identical lines is shown once, with
// "(repeated N times)" when it came N > 1 times: converting many records
// repeats the same engine line for each one.

class EngineLogEcho {
 public:
  EngineLogEcho();   // starts echoing the log
  ~EngineLogEcho();  // shows what is held back and stops
  EngineLogEcho(const EngineLogEcho&) = delete;
  EngineLogEcho& operator=(const EngineLogEcho&) = delete;

  // Shows the held-back line now, before the tool writes its own messages.
  static void Flush();
};
