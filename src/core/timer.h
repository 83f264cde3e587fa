#pragma once
// A callback on a thread of its own after a period in milliseconds.
//
// Each timer owns one thread for its whole life. While stopped the thread is
// parked on the wake gate and does not wake at all; while a period runs it
// tests every 8 ms whether the period has elapsed or a restart was asked for.
// A plain Timer repeats, each period measured from the end of the previous
// callback; a OneShotTimer stops itself at each expiry and its callback may
// re-arm it with Start. Callbacks of one timer never overlap.
//
// Start and SetPeriod may be called from any thread, also from the callback.
// A Start racing an expiry is never lost: either it restarts the period and
// that expiry does not fire, or the expiry fires and a new period follows
// its callback. A timer must not be destroyed from its own callback, and an
// exception from the callback is logged and taken as its return.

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

using TimerCallback = void (*)(void* argument);

class Timer {
 public:
  // Creates the timer's thread and waits until it runs. The timer starts
  // stopped. If the thread cannot be created, "Timer::Timer pthread_create"
  // and the system error go to standard error and the timer never fires.
  Timer(uint32_t period_ms, TimerCallback callback, void* argument);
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
  // the state lock: a Start waits for it and so always comes after.
  virtual void OnExpired();
  // Parks the timer after the current expiry (used by one-shot timers from
  // OnExpired).
  void MarkStopped();
  // Ends and joins the thread; idempotent. A subclass that overrides
  // OnExpired calls it first in its own destructor, so the thread never
  // dispatches into a half-destroyed object.
  void Shutdown();

 private:
  static void* ThreadEntry(void* self);
  void Run();
  void ReleaseWakeGate();
  bool ParkWhileStopped();           // false when the timer is ending
  bool MeasurePeriod();              // true when the period elapsed
  bool CommitExpiry();               // false when a Start came first

  TimerCallback callback_;
  void* argument_;
  pthread_t thread_{};
  bool has_thread_ = false;
  std::recursive_mutex state_lock_;  // orders Start against destruction
  std::mutex handshake_lock_;
  std::condition_variable handshake_;
  bool thread_started_ = false;
  std::mutex gate_lock_;
  std::condition_variable wake_gate_;
  std::atomic<bool> restart_{true};
  std::atomic<bool> stopped_{true};
  std::atomic<bool> alive_{false};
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
