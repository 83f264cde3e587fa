#include "update/handled_chunks.h"

#include <algorithm>

#include "core/stop_request.h"

uint64_t HandledChunks::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

void HandledChunks::MarkHandled() {
  std::lock_guard<std::mutex> guard(lock_);
  ++count_;
  changed_.notify_all();
}

bool HandledChunks::WaitFor(uint64_t count, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  std::unique_lock<std::mutex> guard(lock_);
  while (count_ < count) {
    const auto now = std::chrono::steady_clock::now();
    if (closed_ || StopRequested() || now >= end) return false;
    changed_.wait_for(guard, std::min<std::chrono::steady_clock::duration>(end - now, kStopPollInterval));
  }
  return true;
}

void HandledChunks::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  changed_.notify_all();
}
