#include "core/timer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/c_entry_boundary.h"

namespace {

constexpr std::chrono::milliseconds kTick{8};

class MonotonicClock final : public TimerClock {
 public:
  uint32_t NowMilliseconds() const override { return MonotonicMilliseconds(); }
};

}  // namespace

uint32_t MonotonicMilliseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

const TimerClock& MonotonicTimerClock() {
  static const MonotonicClock clock;
  return clock;
}

Timer::Timer(uint32_t period_ms, TimerCallback callback, void* argument, const TimerClock& clock)
    : callback_(callback), argument_(argument), clock_(clock), period_ms_(period_ms) {
  int rc = pthread_create(&thread_, nullptr, &Timer::ThreadEntry, this);
  if (rc != 0) {
    errno = rc;
    std::perror("Timer::Timer pthread_create");
    return;
  }
  has_thread_ = true;
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return thread_started_; });
}

Timer::~Timer() { Shutdown(); }

void Timer::Shutdown() {
  if (!has_thread_) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  pthread_join(thread_, nullptr);
  has_thread_ = false;
}

void Timer::SetPeriod(uint32_t period_ms) { period_ms_.store(period_ms); }

void Timer::Start() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopped_ = false;
    restart_ = true;
  }
  changed_.notify_all();
}

void Timer::OnExpired() {}

void Timer::MarkStopped() { stopped_ = true; }  // from OnExpired, under lock_

void* Timer::ThreadEntry(void* self) {
  // A timer whose thread ended here never fires again; Start and destruction
  // still work.
  RunCEntry("Timer::ThreadEntry", [self] { static_cast<Timer*>(self)->Run(); });
  return nullptr;
}

bool Timer::TickElapsed(std::unique_lock<std::mutex>& lock, uint32_t t0, uint32_t period) {
  changed_.wait_for(lock, kTick, [this] { return ending_ || restart_ || stopped_; });
  if (ending_ || restart_ || stopped_) return false;
  return ElapsedMilliseconds(t0, clock_.NowMilliseconds()) >= period;
}

void Timer::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  thread_started_ = true;
  changed_.notify_all();
  uint32_t t0 = 0;
  uint32_t period = 0;
  while (!ending_) {
    if (stopped_) {
      changed_.wait(lock, [this] { return ending_ || !stopped_; });
      continue;
    }
    if (restart_) {
      // A fresh measurement satisfies any restart asked for until now.
      restart_ = false;
      t0 = clock_.NowMilliseconds();
      period = period_ms_.load();
    }
    if (!TickElapsed(lock, t0, period)) continue;
    // The expiry is committed under the lock that Start takes.
    OnExpired();
    restart_ = true;  // the next period is measured from after the callback
    if (callback_ != nullptr) {
      lock.unlock();
      RunCEntry("Timer callback", [this] { callback_(argument_); });
      lock.lock();
    }
  }
}

OneShotTimer::~OneShotTimer() { Shutdown(); }

void OneShotTimer::OnExpired() { MarkStopped(); }
