#pragma once
// The chunk messages the callback thread has finished with (answered,
// refused, or taken without an answer), counted. The update worker holds
// the status of a failed block write back until the message after that
// block has been handled: a sender that waits for each answer then hears of
// block N's failure after the answer to block N + 1 and before the one to
// N + 2, however the write and the answers interleave.
//
// MarkHandled is for the callback thread, WaitFor for the worker, Close for
// the owner.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class HandledChunks {
 public:
  uint64_t Count();
  void MarkHandled();
  // True once the count reaches count; false when bound passes first, a stop
  // is requested or the counter is closed.
  bool WaitFor(uint64_t count, std::chrono::milliseconds bound);
  // No wait holds any more.
  void Close();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
  bool closed_ = false;
};
