#include "core/timer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records the time of every callback; tests wait on it with generous limits.
struct Expiries {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Clock::time_point> times;
  Timer* rearm = nullptr;  // re-armed once with rearm_period from the callback
  uint32_t rearm_period = 0;
  milliseconds work{0};    // time spent inside each callback
  std::atomic<int> entered{0};

  static void Record(void* self) {
    auto* e = static_cast<Expiries*>(self);
    e->entered.fetch_add(1);
    std::this_thread::sleep_for(e->work);
    Timer* rearm = nullptr;
    {
      std::lock_guard<std::mutex> guard(e->lock);
      e->times.push_back(Clock::now());
      std::swap(rearm, e->rearm);
    }
    e->changed.notify_all();
    if (rearm != nullptr) {
      rearm->SetPeriod(e->rearm_period);
      rearm->Start();
    }
  }

  bool WaitFor(size_t count, milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, [&] { return times.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return times.size();
  }
  Clock::time_point At(size_t i) {
    std::lock_guard<std::mutex> guard(lock);
    return times.at(i);
  }
};

long MsBetween(Clock::time_point a, Clock::time_point b) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(b - a).count());
}

TEST(TimerClock, ElapsedTimeSurvivesTheWrap) {
  struct Case { uint32_t since, now, elapsed; };
  const Case cases[] = {
      {100, 600, 500},
      {0xFFFFFF00u, 0x00000100u, 0x200},
      {0xFFFFFFFFu, 0u, 1},
      {7, 7, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ElapsedMilliseconds(c.since, c.now), c.elapsed) << c.since;
  uint32_t a = MonotonicMilliseconds();
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_GE(ElapsedMilliseconds(a, MonotonicMilliseconds()), 29u);
}

TEST(OneShotTimer, FiresOnceAFullPeriodAfterStart) {
  Expiries e;
  OneShotTimer timer(500, &Expiries::Record, &e);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(e.Count(), 0u) << "a constructed timer is parked";
  auto started = Clock::now();
  timer.Start();
  ASSERT_TRUE(e.WaitFor(1, milliseconds(5000)));
  EXPECT_GE(MsBetween(started, e.At(0)), 495);
  EXPECT_LT(MsBetween(started, e.At(0)), 2500);
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(e.Count(), 1u);
}

TEST(OneShotTimer, StartDuringAPeriodMeasuresFromTheSecondCall) {
  Expiries e;
  OneShotTimer timer(500, &Expiries::Record, &e);
  timer.Start();
  std::this_thread::sleep_for(milliseconds(300));
  auto restarted = Clock::now();
  timer.Start();
  ASSERT_TRUE(e.WaitFor(1, milliseconds(5000)));
  EXPECT_GE(MsBetween(restarted, e.At(0)), 495);
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(e.Count(), 1u);
}

// A clock the test sets. A hook, once armed, runs at the first reading that
// reaches its mark, before that reading is handed to the timer.
class DrivenClock : public TimerClock {
 public:
  uint32_t NowMilliseconds() const override {
    const uint32_t now = now_.load();
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (hook_ && now >= hook_mark_) std::swap(hook, hook_);
    }
    if (hook) hook();
    return now;
  }
  void Set(uint32_t now) { now_.store(now); }
  uint32_t Now() const { return now_.load(); }
  void AtFirstReadingFrom(uint32_t mark, std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hook_mark_ = mark;
    hook_ = std::move(hook);
  }

 private:
  std::atomic<uint32_t> now_{0};
  mutable std::mutex lock_;
  mutable std::function<void()> hook_;
  uint32_t hook_mark_ = 0;
};

// The driven clock's reading at every callback.
struct ClockExpiries {
  explicit ClockExpiries(const DrivenClock& c) : clock(&c) {}
  const DrivenClock* clock;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint32_t> readings;
  Timer* rearm = nullptr;  // re-armed once with rearm_period from the callback
  uint32_t rearm_period = 0;

  static void Record(void* self) {
    auto* e = static_cast<ClockExpiries*>(self);
    Timer* rearm = nullptr;
    {
      std::lock_guard<std::mutex> guard(e->lock);
      e->readings.push_back(e->clock->Now());
      std::swap(rearm, e->rearm);
    }
    e->changed.notify_all();
    if (rearm != nullptr) {
      rearm->SetPeriod(e->rearm_period);
      rearm->Start();
    }
  }
  // True once a callback saw the clock at `at` or later.
  bool WaitForOneFrom(uint32_t at, milliseconds limit = milliseconds(5000)) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, [&] { return !readings.empty() && readings.back() >= at; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return readings.size();
  }
};

// Lets a timer on the driven clock run a few ticks at the clock's reading.
void SettleTicks() { std::this_thread::sleep_for(milliseconds(60)); }

TEST(OneShotTimer, CallbackMayChangeThePeriodAndRearm) {
  DrivenClock clock;
  ClockExpiries e(clock);
  OneShotTimer timer(50, &ClockExpiries::Record, &e, clock);
  e.rearm = &timer;
  e.rearm_period = 4000;
  timer.Start();
  SettleTicks();
  clock.Set(50);
  ASSERT_TRUE(e.WaitForOneFrom(50));
  clock.Set(4049);
  SettleTicks();
  EXPECT_EQ(e.Count(), 1u) << "the new period is measured from the re-arming";
  clock.Set(4050);
  ASSERT_TRUE(e.WaitForOneFrom(4050));
  clock.Set(20000);
  SettleTicks();
  EXPECT_EQ(e.Count(), 2u) << "the second expiry parks the timer again";
}

TEST(OneShotTimer, StartBetweenTheElapsedTestAndTheExpiryIsNeverLost) {
  // The clock reading that shows the period elapsed is taken; before the
  // timer can act on it, another thread calls Start. Either that Start comes
  // first and the period starts over, or the expiry fires first and a new
  // period follows: in both cases a callback comes a full period after the
  // Start.
  constexpr uint32_t kPeriod = 1000;
  DrivenClock clock;
  ClockExpiries e(clock);
  OneShotTimer timer(kPeriod, &ClockExpiries::Record, &e, clock);
  timer.Start();
  SettleTicks();

  std::mutex lock;
  std::condition_variable done;
  bool start_returned = false;
  std::thread starter;
  clock.AtFirstReadingFrom(kPeriod, [&] {
    starter = std::thread([&] {
      timer.Start();
      std::lock_guard<std::mutex> guard(lock);
      start_returned = true;
      done.notify_all();
    });
    // A Start that takes no lock returns at once; one that waits for the
    // timer's lock is left waiting while the timer acts on the reading.
    std::unique_lock<std::mutex> guard(lock);
    done.wait_for(guard, milliseconds(200), [&] { return start_returned; });
  });
  clock.Set(kPeriod);
  const auto limit = Clock::now() + milliseconds(5000);
  while (Clock::now() < limit) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (start_returned) break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(starter.joinable()) << "the hook never ran";
  starter.join();
  clock.Set(2 * kPeriod);
  EXPECT_TRUE(e.WaitForOneFrom(2 * kPeriod)) << "the Start was lost: " << e.Count() << " callback(s)";
  EXPECT_LE(e.Count(), 2u);
}

TEST(Timer, PlainTimerRepeatsFromTheEndOfEachCallback) {
  Expiries e;
  e.work = milliseconds(60);
  Timer timer(100, &Expiries::Record, &e);
  timer.Start();
  ASSERT_TRUE(e.WaitFor(4, milliseconds(8000)));
  for (size_t i = 1; i < 4; ++i) {
    // A callback takes 60 ms and the next period of 100 ms starts after it.
    EXPECT_GE(MsBetween(e.At(i - 1), e.At(i)), 155) << i;
  }
}

TEST(Timer, PeriodZeroFiresAtTheFirstTest) {
  Expiries e;
  OneShotTimer timer(0, &Expiries::Record, &e);
  timer.Start();
  ASSERT_TRUE(e.WaitFor(1, milliseconds(3000)));
}

TEST(Timer, DestructionIsPromptAndNeverFires) {
  Expiries e;
  {
    OneShotTimer parked(100, &Expiries::Record, &e);
    auto before = Clock::now();
    { OneShotTimer gone(100, &Expiries::Record, &e); }
    EXPECT_LT(MsBetween(before, Clock::now()), 1000);
  }
  auto before = Clock::now();
  {
    Timer timing(2000, &Expiries::Record, &e);
    timing.Start();
    std::this_thread::sleep_for(milliseconds(50));
    before = Clock::now();
  }
  EXPECT_LT(MsBetween(before, Clock::now()), 1000);
  EXPECT_EQ(e.Count(), 0u);
}

TEST(Timer, StartsFromManyThreadsAndDestructionDuringACallback) {
  Expiries e;
  e.work = milliseconds(100);
  {
    OneShotTimer timer(10, &Expiries::Record, &e);
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i) {
      starters.emplace_back([&] {
        for (int k = 0; k < 20; ++k) {
          timer.Start();
          std::this_thread::sleep_for(milliseconds(1));
        }
      });
    }
    for (auto& t : starters) t.join();
    timer.Start();
    const auto limit = Clock::now() + milliseconds(5000);
    while (e.entered.load() == 0 && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GT(e.entered.load(), 0);
  }
  // The running callback finished before the destructor returned.
  size_t seen = e.Count();
  EXPECT_GE(seen, 1u);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(e.Count(), seen);
}

// Widens the moment between the decision that a period has elapsed and the
// one-shot timer parking itself, so that a Start from another thread can
// land inside it.
class SlowExpiryTimer : public OneShotTimer {
 public:
  using OneShotTimer::OneShotTimer;
  ~SlowExpiryTimer() override { Shutdown(); }
  std::atomic<bool> expiring{false};

 protected:
  void OnExpired() override {
    expiring.store(true);
    std::this_thread::sleep_for(milliseconds(3));
    OneShotTimer::OnExpired();
  }
};

TEST(OneShotTimer, StartRacingAnExpiryIsNeverLost) {
  // Each round arms the timer, then starts it again from this thread at a
  // point around the expiry: while the expiry is being decided, or at a
  // sweep of moments before and after it. Whichever way the race goes, that
  // second Start must be followed by a callback a full period after it.
  constexpr uint32_t kPeriod = 30;
  Expiries e;
  SlowExpiryTimer timer(kPeriod, &Expiries::Record, &e);
  int decided_before_start = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    size_t before = e.Count();
    timer.expiring.store(false);
    timer.Start();
    if (round % 2 == 0) {
      auto limit = Clock::now() + milliseconds(3000);
      while (!timer.expiring.load() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(50));
      ASSERT_TRUE(timer.expiring.load());
    } else {
      std::this_thread::sleep_for(milliseconds(kPeriod - 6 + static_cast<unsigned>((round / 2) % 16)));
    }
    decided_before_start += timer.expiring.load() ? 1 : 0;
    auto restarted = Clock::now();
    timer.Start();
    auto due = restarted + milliseconds(kPeriod - 2);  // the timer counts whole milliseconds
    std::unique_lock<std::mutex> guard(e.lock);
    bool fired = e.changed.wait_for(guard, milliseconds(3000), [&] { return !e.times.empty() && e.times.back() >= due; });
    ASSERT_TRUE(fired) << "the second Start yielded no expiry of its own";
    EXPECT_LE(e.times.size() - before, 2u) << "at most the first arming's and the second's";
  }
  EXPECT_GE(decided_before_start, 30);
  // Parked after the last round.
  size_t seen = e.Count();
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(e.Count(), seen);
}

TEST(OneShotTimer, ACallbackThatThrowsLeavesTheTimerWorking) {
  // Without the boundary the exception would end the process; with it the
  // expiry counts as done and the timer parks, ready for the next Start.
  struct Throwing {
    std::atomic<int> calls{0};
    static void Callback(void* self) {
      static_cast<Throwing*>(self)->calls.fetch_add(1);
      throw std::runtime_error("callback failed");
    }
  } t;
  OneShotTimer timer(20, &Throwing::Callback, &t);
  for (int expected = 1; expected <= 3; ++expected) {
    timer.Start();
    auto limit = Clock::now() + milliseconds(3000);
    while (t.calls.load() < expected && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(t.calls.load(), expected);
  }
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(t.calls.load(), 3) << "parked after each expiry";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // they reserve far more address space than a limit allows
#else
constexpr bool kSanitized = false;
#endif

// In 64 bits: a 32-bit process's address space reaches past what its long holds.
uint64_t VirtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kb = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kb;
      break;
    }
  }
  return kb * 1024;
}

TEST(TimerDeathTest, WithoutAThreadItSaysSoAndStaysInert) {
  if (kSanitized) GTEST_SKIP() << "needs a tight address-space limit";
#ifdef UPDATER_TEST_EMULATOR
  GTEST_SKIP() << UPDATER_TEST_EMULATOR " does not enforce RLIMIT_AS: thread creation would not fail";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // No room for another thread stack: thread creation fails.
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(VirtualMemoryBytes() + (uint64_t{1} << 20));
        setrlimit(RLIMIT_AS, &limit);
        int fired = 0;
        {
          OneShotTimer timer(0, [](void* n) { ++*static_cast<int*>(n); }, &fired);
          timer.Start();
          usleep(50000);
        }
        std::exit(fired);
      },
      ::testing::ExitedWithCode(0), "^Timer::Timer pthread_create: ");
}

}  // namespace
