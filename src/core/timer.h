#pragma once
// A callback on a thread of its own after a period in milliseconds.
//
// Each timer owns one thread for its whole life, and one mutex guards all of
// its state: parked (stopped), timing, or ending. While parked the thread
// waits on a condition variable and does not wake at all; while a period
// runs it waits on the same condition variable for 8 ms at a time and then,
// still under the lock, tests whether a restart was asked for or the period
// has elapsed. The decision that a period elapsed and the expiry it commits
// (a one-shot timer parking itself) are made under that one lock, so a
// Start is serialised against them by construction: either it comes first
// and the period starts over, or the expiry fires and a new period follows
// its callback. A plain Timer repeats, each period measured from the end of
// the previous callback; a OneShotTimer stops itself at each expiry and its
// callback may re-arm it with Start. Callbacks of one timer never overlap
// and run without the lock.
//
// Start and SetPeriod may be called from any thread, also from the callback.
// A timer must not be destroyed from its own callback, and an exception from
// the callback is logged and taken as its return.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Milliseconds of the monotonic clock, truncated to 32 bits (0 if the clock
// cannot be read). It wraps after 49.7 days; use ElapsedMilliseconds.
uint32_t MonotonicMilliseconds();
// now - since as an unsigned 32-bit difference, correct across the wrap.
inline uint32_t ElapsedMilliseconds(uint32_t since, uint32_t now) { return now - since; }

// What a timer measures its periods with. Read on the timer's thread under
// its lock; a test drives a clock of its own.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual uint32_t NowMilliseconds() const = 0;
};
// MonotonicMilliseconds, for every timer of the service.
const TimerClock& MonotonicTimerClock();

using TimerCallback = void (*)(void* argument);

class Timer {
 public:
  // Creates the timer's thread and waits until it runs. The timer starts
  // stopped. If the thread cannot be created, "Timer::Timer pthread_create"
  // and the system error go to standard error and the timer never fires.
  // The clock must outlive the timer.
  Timer(uint32_t period_ms, TimerCallback callback, void* argument,
        const TimerClock& clock = MonotonicTimerClock());
  // Stops the thread and joins it; a running callback finishes first.
  virtual ~Timer();

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Takes effect when the next measurement starts. No lock.
  void SetPeriod(uint32_t period_ms);
  // Starts a new period from now, whether parked or already timing.
  virtual void Start();

 protected:
  // Called on the timer's thread at each expiry, before the callback, under
  // the timer's lock: a Start waits for it and so always comes after.
  virtual void OnExpired();
  // Parks the timer after the current expiry (one-shot timers, from
  // OnExpired).
  void MarkStopped();
  // Ends and joins the thread; idempotent. A subclass that overrides
  // OnExpired calls it first in its own destructor, so the thread never
  // dispatches into a half-destroyed object.
  void Shutdown();

 private:
  static void* ThreadEntry(void* self);
  void Run();
  // Under lock_: waits out one 8 ms tick; true when the period has elapsed
  // and no restart or end was asked for meanwhile.
  bool TickElapsed(std::unique_lock<std::mutex>& lock, uint32_t t0, uint32_t period);

  TimerCallback callback_;
  void* argument_;
  const TimerClock& clock_;
  pthread_t thread_{};
  bool has_thread_ = false;
  std::mutex lock_;
  std::condition_variable changed_;  // Start, end, and the thread's start
  // Under lock_.
  bool thread_started_ = false;
  bool stopped_ = true;   // parked: no period runs
  bool restart_ = true;   // the current measurement is to start over
  bool ending_ = false;
  std::atomic<uint32_t> period_ms_;
};

// A timer that stops at each expiry; its callback may call Start again.
class OneShotTimer : public Timer {
 public:
  using Timer::Timer;
  ~OneShotTimer() override;

 protected:
  void OnExpired() override;
};
