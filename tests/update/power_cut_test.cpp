// Power cuts at every call of real updates: the real service, built with
// its partition calls recorded, takes 227-block images in the ways a sender
// and a failing medium make it; each recording is replayed at every cut
// point under three models of the medium (power_cut_replay.h), and no cut
// may leave a partition that the bootloader takes but that is neither the
// new image nor the one committed before.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "power_cut_replay.h"
#include "simulated_device.h"
#include "support/file_contents.h"

namespace {

using namespace simulated_device;

constexpr uint32_t kBlocks = kPartitionBlocks;  // 227: the whole partition

std::string RecorderBinary() { return std::string(UPDATER_BINARY_DIR) + "/tests/updater-recorded"; }

std::vector<uint8_t> WholeImage(uint32_t seed) {
  return Image(size_t{kBlocks} * kBlockSize - kFirmwareHeaderSize, [](FirmwareHeader& h) { h.boot_sequence = 1000; },
               seed);
}
// As the bootloader finds an image once committed over the running one.
std::vector<uint8_t> Committed(std::vector<uint8_t> image) {
  const uint32_t next = kRunningSequence + 1;
  std::memcpy(image.data() + kBootSequenceOffset, &next, 4);
  return image;
}

std::vector<uint32_t> InOrder() {
  std::vector<uint32_t> order(kBlocks);
  std::iota(order.begin(), order.end(), 0u);
  return order;
}
std::vector<uint32_t> OneFirst() {
  std::vector<uint32_t> order = InOrder();
  std::swap(order[0], order[1]);
  return order;
}

struct Scenario {
  const char* name;
  bool over_committed;  // the partition holds a committed image before
  bool same_image;      // the committed image is sent again
  std::vector<uint32_t> order;
  const char* faults;  // UPDATER_RECORD_FAIL
  const char* status;  // the last status
};

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device_.Start(true, /*quiet_broker=*/true)) << device_.Log(); }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "--- updater log ---\n%s\n", device_.Log().c_str());
  }

  // Sends the blocks in the given order, each after the answer to the one
  // before (the last one has none), and returns the last status.
  std::string Send(const std::vector<uint8_t>& image, const std::vector<uint32_t>& order) {
    std::unique_ptr<MqttTestClient> tools = ToolsClient();
    if (!tools) return "no tools client";
    for (size_t i = 0; i < order.size(); ++i) {
      const bool last = i + 1 == order.size();
      const std::vector<uint8_t> chunk =
          Chunk(last ? kLastBlockFlag : 0, order[i], image.data() + size_t{order[i]} * kBlockSize);
      if (!tools->Publish(kChunkPutTopic, chunk.data(), chunk.size())) return "publish failed";
      if (!last && !tools->WaitForMessage(kChunkResponseTopic, nullptr, 30000)) return "no answer";
    }
    // Block failures come as statuses on the way; the last one ends the update.
    std::string status;
    for (MqttTestMessage message; tools->WaitForMessage(kUpdateStatusTopic, &message, 60000);) {
      status.assign(message.payload.begin(), message.payload.end());
      if (status.find("reflash") == std::string::npos) break;
    }
    return status;
  }

  Device device_;
};

TEST_F(PowerCut, NoCutPointLeavesABootablePartitionThatIsNeitherImage) {
  const Scenario scenarios[] = {
      {"fresh partition, normal push", false, false, InOrder(), "", "Success"},
      {"over a committed image, normal push of another", true, false, InOrder(), "", "Success"},
      {"over a committed image, blocks 1, 0, 2, ...", true, false, OneFirst(), "", "Success"},
      {"the same, the neutralising data sync fails once", true, false, OneFirst(), "fdatasync:header:1", "Success"},
      {"block 0's write fails twice, the sender goes on, the neutralising data sync fails once", true, false,
       InOrder(), "pwrite:block0:2,fdatasync:header:1", "Error: Couldn't finalize update!"},
      {"re-push of the committed image itself", true, true, InOrder(), "", "Success"},
      {"block 5's write-back fails to start, then the neutralising data sync twice", true, false, InOrder(),
       "syncrange:block5:1,fdatasync:header:2", "Error: Couldn't finalize update!"},
  };
  const std::vector<uint8_t> committed = Committed(WholeImage(99));
  const std::string log = Root() + "/partition-calls.log";
  std::printf("%-90s %12s %14s %12s\n", "scenario (227-block images, running sequence 41)", "whole", "torn", "unsynced");
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> image = s.same_image ? committed : WholeImage(7);
    const std::vector<uint8_t> before = s.over_committed ? committed : std::vector<uint8_t>();
    if (!device_.updater().Exited()) {
      ASSERT_TRUE(device_.KillUpdater());
    }
    WriteBytes(FallbackPartition(), before);
    ::unlink(log.c_str());
    ASSERT_TRUE(device_.StartUpdater(RecorderBinary(), {"UPDATER_RECORD_PARTITION=" + FallbackPartition(),
                                                        "UPDATER_RECORD_LOG=" + log,
                                                        std::string("UPDATER_RECORD_FAIL=") + s.faults}));
    EXPECT_EQ(Send(image, s.order), s.status);
    ASSERT_TRUE(device_.KillUpdater());

    std::vector<PartitionCall> calls;
    ASSERT_TRUE(ReadPartitionCalls(log, &calls));
    const PowerCutReplay replay =
        ReplayEveryCut(before, calls, Committed(image), before, kRunningSequence, kPartitionSizeLimit);
    std::printf("%-90s %5zu of %-5zu %6zu of %-6zu %5zu of %-5zu\n", s.name, replay.whole.bad, replay.whole.total,
                replay.torn.bad, replay.torn.total, replay.unsynced.bad, replay.unsynced.total);
    EXPECT_EQ(replay.whole.bad, 0u);
    EXPECT_EQ(replay.torn.bad, 0u);
    EXPECT_EQ(replay.unsynced.bad, 0u);
    // The recording holds every write: replayed whole, it gives the medium.
    EXPECT_TRUE(replay.final_medium == ReadBytes(FallbackPartition())) << "a write was not recorded";
    if (std::string(s.status) == "Success") {
      EXPECT_TRUE(replay.final_medium == Committed(image));
    }
  }
}

}  // namespace
