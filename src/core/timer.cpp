#include "core/timer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/c_entry_boundary.h"

namespace {
constexpr useconds_t kTestInterval = 8000;  // microseconds between tests
}

uint32_t MonotonicMilliseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

Timer::Timer(uint32_t period_ms, TimerCallback callback, void* argument)
    : callback_(callback), argument_(argument), period_ms_(period_ms) {
  int rc = pthread_create(&thread_, nullptr, &Timer::ThreadEntry, this);
  if (rc != 0) {
    errno = rc;
    std::perror("Timer::Timer pthread_create");
    return;
  }
  has_thread_ = true;
  std::unique_lock<std::mutex> lock(handshake_lock_);
  handshake_.wait(lock, [this] { return thread_started_; });
}

Timer::~Timer() { Shutdown(); }

void Timer::Shutdown() {
  if (!has_thread_) return;
  alive_.store(false);
  {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    stopped_.store(true);
    restart_.store(true);
    ReleaseWakeGate();
  }
  pthread_join(thread_, nullptr);
  has_thread_ = false;
}

void Timer::SetPeriod(uint32_t period_ms) { period_ms_.store(period_ms); }

void Timer::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  stopped_.store(false);
  restart_.store(true);
  ReleaseWakeGate();
}

void Timer::OnExpired() {}

void Timer::MarkStopped() { stopped_.store(true); }

void Timer::ReleaseWakeGate() {
  // Taking the gate lock between the flag change and the notify means a
  // thread that has just seen "stopped" is already waiting when we notify.
  { std::lock_guard<std::mutex> gate(gate_lock_); }
  wake_gate_.notify_all();
}

void* Timer::ThreadEntry(void* self) {
  // A timer whose thread ended here never fires again; Start and destruction
  // still work.
  RunCEntry("Timer::ThreadEntry", [self] { static_cast<Timer*>(self)->Run(); });
  return nullptr;
}

bool Timer::ParkWhileStopped() {
  std::unique_lock<std::mutex> gate(gate_lock_);
  wake_gate_.wait(gate, [this] { return !stopped_.load() || !alive_.load(); });
  return alive_.load();
}

bool Timer::MeasurePeriod() {
  // A fresh measurement satisfies any restart asked for until now.
  restart_.store(false);
  uint32_t t0 = MonotonicMilliseconds();
  uint32_t period = period_ms_.load();
  for (;;) {
    usleep(kTestInterval);
    if (restart_.exchange(false)) return false;
    if (ElapsedMilliseconds(t0, MonotonicMilliseconds()) >= period) return true;
  }
}

void Timer::Run() {
  alive_.store(true);
  {
    std::lock_guard<std::mutex> lock(handshake_lock_);
    thread_started_ = true;
  }
  handshake_.notify_all();

  while (alive_.load()) {
    if (stopped_.load() && !ParkWhileStopped()) return;
    if (!MeasurePeriod()) continue;
    if (!CommitExpiry()) continue;
    if (!alive_.load()) return;
    if (callback_ != nullptr) {
      RunCEntry("Timer callback", [this] { callback_(argument_); });
    }
  }
}

bool Timer::CommitExpiry() {
  // Under the state lock, so that a Start is either before the commit (its
  // restart abandons this expiry and it measures its own period) or after it
  // (it unparks the timer for a period after the callback): never lost
  // between the elapsed test and a one-shot timer parking itself.
  std::lock_guard<std::recursive_mutex> lock(state_lock_);
  if (restart_.exchange(false)) return false;
  OnExpired();
  return true;
}

OneShotTimer::~OneShotTimer() { Shutdown(); }

void OneShotTimer::OnExpired() { MarkStopped(); }
