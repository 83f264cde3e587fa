#pragma once
// The hand-off of received chunks from the MQTT callback thread to the one
// update worker: at most one chunk in work and two waiting, each in a buffer
// of its own, so the worker goes from one block straight to the next while
// the callback thread answers a chunk once the one two before it is done.
// The three buffers are mapped when the first chunk comes and unmapped when
// the worker asks for it with nothing else queued (after an update's last
// block).
//
// Put and WaitUntilDone are for one thread (the callback thread), Take and
// Done for another (the worker); Close for the owner. Chunks are numbered
// from 1 in the order they were put and worked in that order.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "update/page_buffer.h"

class ChunkQueue {
 public:
  // Room for chunks of at most this many bytes.
  explicit ChunkQueue(size_t chunk_size);
  ~ChunkQueue();
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  struct Chunk {
    const uint8_t* bytes;  // valid until Done
    uint64_t number;
    uint64_t tag;  // as given to Put
  };

  // Copies size bytes (at most chunk_size) into a free buffer and queues
  // them with the caller's tag; the chunk's number, or 0 when no buffer
  // could be mapped or the queue is closed. A free buffer exists whenever
  // every chunk but the last two put is done, which the caller ensures with
  // WaitUntilDone.
  uint64_t Put(const uint8_t* bytes, size_t size, uint64_t tag = 0);
  // True once the chunk with this number, and so every one before it, is
  // done (at once for 0); false as soon as a stop is requested, whatever
  // the worker does (a medium that never answers must not hold the
  // process).
  bool WaitUntilDone(uint64_t number);
  // The same for every chunk put so far.
  bool WaitUntilIdle();

  // Waits for the next chunk; false once the queue is closed and empty.
  bool Take(Chunk* chunk);
  // The taken chunk is done and its buffer free. With release_buffers, and
  // nothing else queued or being copied in, the buffers go back to the
  // system.
  void Done(bool release_buffers);

  // No chunk is put any more; Take returns false once the queued ones are
  // taken.
  void Close();

  // True while the buffers are mapped.
  bool HoldsBuffers();

 private:
  enum class Slot : uint8_t { kFree, kFilling, kQueued, kWorking };
  static constexpr int kSlots = 3;

  // Waits on done_ until done_count_ reaches number or a stop is requested.
  bool WaitForDone(std::unique_lock<std::mutex>& guard, uint64_t number);
  uint8_t* BufferOf(int slot) const { return buffers_.get() + static_cast<size_t>(slot) * slot_size_; }
  bool AllFree() const;

  const size_t chunk_size_;
  const size_t slot_size_;  // chunk_size rounded up to whole pages
  std::mutex lock_;
  std::condition_variable queued_;  // the worker waits here
  std::condition_variable done_;    // the callback thread waits here
  PageBuffer buffers_;
  Slot slots_[kSlots] = {Slot::kFree, Slot::kFree, Slot::kFree};
  uint64_t numbers_[kSlots] = {};
  uint64_t tags_[kSlots] = {};
  int working_ = -1;  // the slot taken by the worker
  uint64_t put_ = 0;   // number of the last chunk put
  // Number of the last chunk done: changed under lock_, read without it too.
  std::atomic<uint64_t> done_count_{0};
  bool closed_ = false;
};
