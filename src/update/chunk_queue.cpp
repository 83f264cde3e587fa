#include "update/chunk_queue.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/stop_request.h"

namespace {

size_t WholePages(size_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
  return (size + unit - 1) / unit * unit;
}

}  // namespace

ChunkQueue::ChunkQueue(size_t chunk_size) : chunk_size_(chunk_size), slot_size_(WholePages(chunk_size)) {}

ChunkQueue::~ChunkQueue() = default;

bool ChunkQueue::AllFree() const {
  for (Slot slot : slots_)
    if (slot != Slot::kFree) return false;
  return true;
}

uint64_t ChunkQueue::Put(const uint8_t* bytes, size_t size, uint64_t tag) {
  if (size > chunk_size_) return 0;
  int slot = -1;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_ || !buffers_.Allocate(slot_size_ * kSlots)) return 0;
    for (int i = 0; i < kSlots && slot < 0; ++i)
      if (slots_[i] == Slot::kFree) slot = i;
    if (slot < 0) return 0;  // the caller did not wait for the chunk before
    slots_[slot] = Slot::kFilling;  // kept from the worker and from a release
  }
  // The copy runs while the worker writes the chunk before.
  std::memcpy(BufferOf(slot), bytes, size);
  {
    std::lock_guard<std::mutex> guard(lock_);
    slots_[slot] = Slot::kQueued;
    numbers_[slot] = ++put_;
    tags_[slot] = tag;
    number = put_;
  }
  // Woken outside the lock, the worker finds it free: one wake, not a wake
  // and a second one for the lock, on the thread that answers.
  queued_.notify_one();
  return number;
}

// The stop request is a flag raised by a signal handler, which cannot
// notify: the wait looks at it at each step.
bool ChunkQueue::WaitForDone(std::unique_lock<std::mutex>& guard, uint64_t number) {
  while (done_count_.load(std::memory_order_relaxed) < number) {
    if (StopRequested()) return false;
    done_.wait_for(guard, kStopPollInterval);
  }
  return true;
}

bool ChunkQueue::WaitUntilDone(uint64_t number) {
  // Mostly done already: seen without the lock the worker may be taking.
  if (done_count_.load(std::memory_order_acquire) >= number) return true;
  std::unique_lock<std::mutex> guard(lock_);
  return WaitForDone(guard, number);
}

bool ChunkQueue::WaitUntilIdle() {
  std::unique_lock<std::mutex> guard(lock_);
  return WaitForDone(guard, put_);  // put_ does not move while this thread waits
}

bool ChunkQueue::Take(Chunk* chunk) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    int next = -1;
    for (int i = 0; i < kSlots; ++i)
      if (slots_[i] == Slot::kQueued && (next < 0 || numbers_[i] < numbers_[next])) next = i;
    if (next >= 0) {
      slots_[next] = Slot::kWorking;
      working_ = next;
      *chunk = {BufferOf(next), numbers_[next], tags_[next]};
      return true;
    }
    if (closed_) return false;
    queued_.wait(guard);
  }
}

void ChunkQueue::Done(bool release_buffers) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (working_ < 0) return;
    slots_[working_] = Slot::kFree;
    done_count_.store(numbers_[working_], std::memory_order_release);
    working_ = -1;
    if (release_buffers && AllFree()) buffers_.Release();
  }
  done_.notify_all();
}

void ChunkQueue::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  queued_.notify_all();
}

bool ChunkQueue::HoldsBuffers() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<bool>(buffers_);
}
