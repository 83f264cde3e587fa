// The path of a block through the service, from the chunk message handed to
// the update service on the callback thread to the block written and its
// line logged by the worker, makes no heap call: the block is copied into
// the queue's mapped buffers, the worker lives for the whole update, and
// the log line is built once in the log call's own buffer and copied to
// standard error with one write. (The MQTT library's own allocations per
// message lie outside it.)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/log.h"
#include "heap_call_counter.h"
#include "support/temp_dir.h"
#include "update/update_service.h"

namespace {

std::atomic<int> g_blocks_written{0};

void CountBurnLines(int, const char* text) {
  if (std::strncmp(text, "Updater:burn offset:", 20) == 0) g_blocks_written.fetch_add(1);
}

std::vector<uint8_t> ChunkMessage(uint32_t index) {
  std::vector<uint8_t> chunk(kChunkMessageSize, static_cast<uint8_t>(index));
  const uint8_t head[kChunkHeaderSize] = {0, uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16), 0, 0, 1, 0};
  std::memcpy(chunk.data(), head, sizeof head);
  return chunk;
}

bool WaitForBlocks(int count) {
  for (int i = 0; i < 2000 && g_blocks_written.load() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return g_blocks_written.load() >= count;
}

TEST(BlockPathHeapTest, AcceptingWritingAndLoggingABlockMakesNoHeapCall) {
  if (!HeapCallsCountable()) GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
  TempDir dir;
  const std::string partition = dir.File("fallback"), cmdline = dir.File("cmdline");
  std::ofstream(partition).flush();
  std::ofstream(cmdline) << "header=" << dir.File("header") << " fallback=" << partition << " \n";
  OpenLocalLog("block_path_heap_test");  // as the service: every line copied to standard error
  SetLogObserver(&CountBurnLines);

  constexpr uint32_t kWarmUp = 2, kBlocks = 8;
  std::vector<std::vector<uint8_t>> chunks;
  for (uint32_t index = 1; index <= kBlocks; ++index) chunks.push_back(ChunkMessage(index));
  {
    UpdateService service(nullptr, nullptr, cmdline.c_str());
    // The first blocks make what lives for the whole update: the writer,
    // the worker, the queue's buffers, the time zone of the system log.
    for (uint32_t i = 0; i < kWarmUp; ++i)
      ASSERT_EQ(service.OnMessage(kChunkPutTopic, chunks[i].data(), kChunkMessageSize), 1);
    ASSERT_TRUE(WaitForBlocks(kWarmUp));

    CountHeapCalls(true);
    for (uint32_t i = kWarmUp; i < kBlocks; ++i)
      EXPECT_EQ(service.OnMessage(kChunkPutTopic, chunks[i].data(), kChunkMessageSize), 1);
    const bool written = WaitForBlocks(kBlocks);
    CountHeapCalls(false);
    ASSERT_TRUE(written);
    EXPECT_EQ(HeapCallsCounted(), 0u) << "over " << kBlocks - kWarmUp << " blocks";
  }
  SetLogObserver(nullptr);
  CloseLocalLog();
}

}  // namespace
