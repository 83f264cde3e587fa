#pragma once
// How long a thread has been on its current piece of work (a block write, a
// message dispatch), for the watchdog to tell a slow step from a stuck one.
// One thread marks its steps with Step; any thread may ask.

#include <atomic>
#include <chrono>
#include <cstdint>

class BusySince {
 public:
  // Marks one step for as long as it lives.
  class Step {
   public:
    explicit Step(BusySince* busy) : busy_(busy) { busy_->since_ns_.store(Now()); }
    ~Step() { busy_->since_ns_.store(0); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    BusySince* busy_;
  };

  // Milliseconds since the step in work began; 0 when none is.
  int64_t BusyForMs() const {
    const int64_t since = since_ns_.load();
    return since == 0 ? 0 : (Now() - since) / 1000000;
  }

 private:
  // Never 0 while a step runs: the monotonic clock starts at boot, not at 0.
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::atomic<int64_t> since_ns_{0};
};
