#pragma once
// A call on a thread of its own that a test waits for with a limit.
//
// std::async's future waits for its call in its destructor, so a test whose
// assertion fails because the call never returns would hang there instead of
// failing. A BoundedCall that is destroyed with its call still running says
// so and ends the test program at once (the call may still write into the
// test's memory, so it cannot just be left behind); the failed assertion
// has been reported by then.
//
//   BoundedCall<bool> wait([] { return WaitForSystemReady(); });
//   ASSERT_TRUE(wait.Returned(std::chrono::seconds(3)));
//   EXPECT_FALSE(wait.Get());

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

template <typename Result>
class BoundedCall {
 public:
  explicit BoundedCall(std::function<Result()> call)
      : thread_([this, call = std::move(call)] {
          Result result = call();
          std::lock_guard<std::mutex> lock(lock_);
          result_ = result;
          returned_ = true;
          changed_.notify_all();
        }) {}
  ~BoundedCall() {
    if (Returned(std::chrono::milliseconds(0))) {
      thread_.join();
      return;
    }
    std::fprintf(stderr, "BoundedCall: a call the test gave up on has not returned; ending the test program\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // True once the call has returned, waiting at most limit for it.
  bool Returned(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, limit, [this] { return returned_; });
  }
  // The call's result; only after Returned gave true.
  Result Get() {
    std::lock_guard<std::mutex> lock(lock_);
    return result_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool returned_ = false;
  Result result_{};
  std::thread thread_;  // last: it starts once the rest is ready
};
