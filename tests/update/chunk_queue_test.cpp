// The hand-off of chunks from the callback thread to the update worker: the
// order, the three buffers, the wait for the chunk two before, the drain
// when closed, and the buffers given back once idle.
#include "update/chunk_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kSize = 100;

std::string Chunk(int n) { return std::string(kSize, static_cast<char>('a' + n % 26)) + std::to_string(n); }

uint64_t Put(ChunkQueue& queue, const std::string& chunk, uint64_t tag = 0) {
  return queue.Put(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), tag);
}

TEST(ChunkQueue, ChunksAreWorkedInOrderAndAWaitEndsWithItsChunk) {
  ChunkQueue queue(kSize + 8);
  std::mutex lock;
  std::vector<std::string> worked;
  std::thread worker([&] {
    ChunkQueue::Chunk chunk{};
    while (queue.Take(&chunk)) {
      {
        std::lock_guard<std::mutex> guard(lock);
        worked.emplace_back(reinterpret_cast<const char*>(chunk.bytes), Chunk(int(chunk.number)).size());
      }
      queue.Done(false);
    }
  });
  std::vector<std::string> sent;
  for (int n = 1; n <= 200; ++n) {
    sent.push_back(Chunk(n));
    ASSERT_EQ(Put(queue, sent.back()), uint64_t(n)) << "no free buffer with two chunks not done";
    queue.WaitUntilDone(n > 2 ? uint64_t(n - 2) : 0);  // as the callback thread does before it answers
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(worked.size() + 2, size_t(n)) << "the wait ended before the chunk two before was done";
  }
  queue.WaitUntilDone(200);
  queue.Close();
  worker.join();
  EXPECT_EQ(worked, sent);
}

TEST(ChunkQueue, ThreeChunksHeldLeaveNoRoomForAFourth) {
  ChunkQueue queue(kSize + 8);
  EXPECT_EQ(Put(queue, Chunk(1), 71), 1u);
  EXPECT_EQ(Put(queue, Chunk(2), 72), 2u);
  EXPECT_EQ(Put(queue, Chunk(3), 73), 3u);
  EXPECT_EQ(Put(queue, Chunk(4)), 0u);
  ChunkQueue::Chunk chunk{};
  ASSERT_TRUE(queue.Take(&chunk));
  EXPECT_EQ(chunk.number, 1u);
  EXPECT_EQ(chunk.tag, 71u);
  EXPECT_EQ(Put(queue, Chunk(4)), 0u) << "a chunk in work keeps its buffer";
  queue.Done(false);
  EXPECT_EQ(Put(queue, Chunk(4), 74), 4u);
  for (uint64_t number : {2u, 3u, 4u}) {
    ASSERT_TRUE(queue.Take(&chunk));
    EXPECT_EQ(chunk.number, number);
    EXPECT_EQ(chunk.tag, 70 + number) << "the tag stays with its chunk";
    queue.Done(false);
  }
  const std::string too_large(kSize + 9, 'x');
  EXPECT_EQ(Put(queue, too_large), 0u);
}

TEST(ChunkQueue, ClosedQueueHandsOutWhatIsQueuedThenEnds) {
  ChunkQueue queue(kSize + 8);
  ASSERT_EQ(Put(queue, Chunk(1)), 1u);
  queue.Close();
  EXPECT_EQ(Put(queue, Chunk(2)), 0u);
  ChunkQueue::Chunk chunk{};
  ASSERT_TRUE(queue.Take(&chunk));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.bytes), Chunk(1).size()), Chunk(1));
  queue.Done(false);
  EXPECT_FALSE(queue.Take(&chunk));
}

TEST(ChunkQueue, BuffersAreGivenBackOnlyWhenNothingElseIsQueued) {
  ChunkQueue queue(65544);
  EXPECT_FALSE(queue.HoldsBuffers());
  ChunkQueue::Chunk chunk{};
  ASSERT_EQ(Put(queue, Chunk(1)), 1u);
  EXPECT_TRUE(queue.HoldsBuffers());
  ASSERT_TRUE(queue.Take(&chunk));
  ASSERT_EQ(Put(queue, Chunk(2)), 2u);
  queue.Done(/*release_buffers=*/true);
  EXPECT_TRUE(queue.HoldsBuffers()) << "chunk 2 still waits in one";
  ASSERT_TRUE(queue.Take(&chunk));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.bytes), Chunk(2).size()), Chunk(2));
  queue.Done(/*release_buffers=*/false);
  EXPECT_TRUE(queue.HoldsBuffers());
  ASSERT_EQ(Put(queue, Chunk(3)), 3u);
  ASSERT_TRUE(queue.Take(&chunk));
  queue.Done(/*release_buffers=*/true);
  EXPECT_FALSE(queue.HoldsBuffers());
  ASSERT_EQ(Put(queue, Chunk(4)), 4u) << "mapped again for the next chunk";
  ASSERT_TRUE(queue.Take(&chunk));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.bytes), Chunk(4).size()), Chunk(4));
}

}  // namespace
