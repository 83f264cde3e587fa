// The fallback partition never becomes the boot choice unless it verified:
// the real updater is killed at every step of an update, and fed the faults
// a device meets; after each, block 0 of the partition is checked as the
// bootloader would read it, the service is restarted and the image resent.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "simulated_device.h"
#include "support/file_contents.h"

namespace {

using namespace simulated_device;
using std::chrono::seconds;

constexpr size_t kImageBlocks = 8;

std::string FaultBinary() { return std::string(UPDATER_BINARY_DIR) + "/tests/updater-faults"; }

uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  if (bytes.size() >= offset + 4) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// The bootloader's choice: a header with the magic and a sequence number
// newer than the running firmware's.
bool Preferred(const std::vector<uint8_t>& partition) {
  return Word(partition, 4) == kFirmwareMagic &&
         static_cast<int32_t>(Word(partition, kBootSequenceOffset) - kRunningSequence) > 0;
}
bool Verifies(const std::vector<uint8_t>& partition) {
  return partition.size() >= 65536 &&
         ImageChecksumOf(partition.data(), partition.size()) == FirmwareHeaderFromBytes(partition.data()).ImageChecksum();
}

// The new image carries its own sequence number 1000: only the stamp may
// put a number on the medium.
std::vector<uint8_t> NewImage(uint32_t seed = 7) {
  return Image(kImageBlocks * 65536 - 500, [](FirmwareHeader& h) { h.boot_sequence = 1000; }, seed);
}
// What the partition holds before: the previous firmware, complete and
// verified, stamped long ago (older than the running one).
std::vector<uint8_t> OlderImage() {
  std::vector<uint8_t> image = NewImage(99);
  const uint32_t old_sequence = kRunningSequence - 11;
  std::memcpy(image.data() + kBootSequenceOffset, &old_sequence, 4);
  return image;
}
std::vector<uint8_t> Finalised(std::vector<uint8_t> image) {
  const uint32_t next = kRunningSequence + 1;
  std::memcpy(image.data() + kBootSequenceOffset, &next, 4);
  return image;
}

// fwpush names the block under way when the error came: a failed write is
// told after the answer to the block after it, so while the block two after
// it awaits its answer, or after the last block (7 of 8).
bool NamesBlock(const std::string& err, size_t failed) {
  const std::string where = failed + 2 < 7 ? "at block " + std::to_string(failed + 2) + " of 8:" : "after the last block (7):";
  return err.find("the update failed " + where) != std::string::npos;
}

class FaultSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Start()) << device_.Log() << device_.broker().LogText();
    WriteBytes(FallbackPartition(), OlderImage());
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "--- updater log ---\n%s\n", device_.Log().c_str());
  }

  // force: also an image whose checksum does not hold, which fwpush would
  // otherwise refuse to send.
  std::unique_ptr<ChildProcess> StartPush(const std::vector<uint8_t>& image, bool force = false) {
    const std::string path = Root() + "/image.bin";
    WriteBytes(path, image);
    auto fwpush = std::make_unique<ChildProcess>();
    std::vector<std::string> args = {"--quiet", "--status-timeout", "60000", path};
    if (force) args.insert(args.begin(), "--force");
    EXPECT_TRUE(fwpush->Start(Tool("fwpush"), args));
    return fwpush;
  }
  // fwpush's exit status; its standard output and error in *out and *err.
  int Push(const std::vector<uint8_t>& image, std::string* out = nullptr, std::string* err = nullptr,
           bool force = false) {
    std::unique_ptr<ChildProcess> fwpush = StartPush(image, force);
    EXPECT_TRUE(fwpush->WaitForExit(seconds(120)));
    fwpush->WaitForOutputEnd(seconds(5));
    if (out) *out = fwpush->Stdout();
    if (err) *err = fwpush->Stderr();
    return fwpush->ExitCode();
  }
  // After any of the rows: a restarted service takes the whole image.
  void ResendSucceeds(const char* row) {
    ASSERT_TRUE(device_.KillUpdater()) << row;
    ASSERT_TRUE(device_.StartUpdater()) << row;
    const std::vector<uint8_t> image = NewImage();
    std::string out;
    EXPECT_EQ(Push(image, &out), 0) << row;
    EXPECT_EQ(out, "Success\n") << row;
    EXPECT_TRUE(ReadBytes(FallbackPartition()) == Finalised(image)) << row << ": the partition differs from the image";
  }

  Device device_;
};

// Killed at each step, the partition is bootable only once it verified.
TEST_F(FaultSafety, KilledAtEveryStep) {
  const struct {
    const char* name;
    const char* stop_at;  // null: killed before block 0 arrives
    bool preferred;
  } rows[] = {
      {"before block 0", nullptr, false},
      {"after block 0", "block-written:0", false},
      {"mid-transfer", "block-written:4", false},
      {"last block received, not verified", "block-written:7", false},
      {"verified, not stamped", "verified", false},
      {"stamped, no status yet", "stamped", true},
  };
  for (const auto& row : rows) {
    WriteBytes(FallbackPartition(), OlderImage());
    ASSERT_TRUE(device_.KillUpdater());
    ASSERT_TRUE(device_.StartUpdater(FaultBinary(), {std::string("UPDATER_FAULT_STOP_AT=") +
                                                     (row.stop_at ? row.stop_at : "none")}))
        << row.name;
    std::unique_ptr<ChildProcess> fwpush;
    if (row.stop_at) {
      fwpush = StartPush(NewImage());
      ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr,
                                                std::string("fault point reached: ") + row.stop_at, seconds(60)))
          << row.name;
    }
    ASSERT_TRUE(device_.KillUpdater()) << row.name;
    fwpush.reset();
    const std::vector<uint8_t> partition = ReadBytes(FallbackPartition());
    EXPECT_EQ(Preferred(partition), row.preferred) << row.name << ": sequence " << Word(partition, 40);
    if (row.preferred) {
      EXPECT_TRUE(Verifies(partition)) << row.name << ": a bootable image that does not verify";
      EXPECT_TRUE(partition == Finalised(NewImage())) << row.name;
    }
    ASSERT_TRUE(device_.StartUpdater()) << row.name;
    ResendSucceeds(row.name);
  }
}

TEST_F(FaultSafety, BrokenImagesAndFailingMediaLeaveThePartitionNotBootable) {
  std::vector<uint8_t> corrupted = NewImage();
  corrupted[5 * 65536 + 1234] ^= 0x01;

  struct Row {
    const char* name;
    std::string status;  // published after the row's chunks
    std::vector<std::string> fault_environment;
  };
  auto run_push = [&](const std::vector<uint8_t>& image, const std::string& expected_status, const char* name,
                      bool force = false) {
    std::string out, err;
    EXPECT_EQ(Push(image, &out, &err, force), 1) << name;
    EXPECT_EQ(out, expected_status + "\n") << name << ": " << err;
    return err;
  };

  {
    SCOPED_TRACE("a corrupted payload byte in block 5");
    run_push(corrupted, "Error: Bad firmware crc!", "corrupted", /*force=*/true);
    EXPECT_FALSE(Preferred(ReadBytes(FallbackPartition())));
    ResendSucceeds("corrupted");
  }
  {
    SCOPED_TRACE("block 0, then block 1 flagged last, of a 33-block image");
    WriteBytes(FallbackPartition(), OlderImage());
    std::unique_ptr<MqttTestClient> tools = ToolsClient();
    ASSERT_NE(tools, nullptr);
    const std::vector<uint8_t> image = Image(33 * 65536 - 500);
    const std::vector<uint8_t> first = Chunk(0, 0, image.data());
    const std::vector<uint8_t> early_last = Chunk(kLastBlockFlag, 1, image.data() + 65536);
    ASSERT_TRUE(tools->Publish(kChunkPutTopic, first.data(), first.size()));
    ASSERT_TRUE(tools->WaitForMessage(kChunkResponseTopic, nullptr, 10000));
    ASSERT_TRUE(tools->Publish(kChunkPutTopic, early_last.data(), early_last.size()));
    MqttTestMessage status;
    ASSERT_TRUE(tools->WaitForMessage(kUpdateStatusTopic, &status, 30000));
    EXPECT_EQ(std::string(status.payload.begin(), status.payload.end()), "Error: Bad firmware crc!");
    EXPECT_FALSE(Preferred(ReadBytes(FallbackPartition())));
    ResendSucceeds("early last flag");
  }
  {
    SCOPED_TRACE("the fallback holds a complete older image; one lone chunk: its own last block, flagged last");
    const std::vector<uint8_t> older = OlderImage();
    WriteBytes(FallbackPartition(), older);
    std::unique_ptr<MqttTestClient> tools = ToolsClient();
    ASSERT_NE(tools, nullptr);
    const std::vector<uint8_t> lone = Chunk(kLastBlockFlag, kImageBlocks - 1, older.data() + (kImageBlocks - 1) * 65536);
    ASSERT_TRUE(tools->Publish(kChunkPutTopic, lone.data(), lone.size()));
    MqttTestMessage status;
    ASSERT_TRUE(tools->WaitForMessage(kUpdateStatusTopic, &status, 30000));
    EXPECT_EQ(std::string(status.payload.begin(), status.payload.end()), "Error: Couldn't finalize update!");
    EXPECT_FALSE(Preferred(ReadBytes(FallbackPartition())));
    EXPECT_NE(device_.Log().find("[E] Updater::finalizeUpdate. Incomplete image: block 0 was not written"),
              std::string::npos);
    ResendSucceeds("lone last chunk");
  }
  {
    SCOPED_TRACE("the partition removed after 4 blocks, the rest sent");
    ASSERT_TRUE(device_.KillUpdater());
    ASSERT_TRUE(device_.StartUpdater(FaultBinary(), {"UPDATER_FAULT_STOP_AT=block-written:3"}));
    std::unique_ptr<ChildProcess> fwpush = StartPush(NewImage());
    ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr, "fault point reached: block-written:3",
                                              seconds(60)));
    ASSERT_EQ(::unlink(FallbackPartition().c_str()), 0);
    ASSERT_TRUE(device_.updater().ContinueOnceStopped());
    ASSERT_TRUE(fwpush->WaitForExit(seconds(60)));
    fwpush->WaitForOutputEnd(seconds(5));
    EXPECT_EQ(fwpush->ExitCode(), 1);
    EXPECT_EQ(fwpush->Stdout(), "Error: Couldn't reflash block! Possible reason: firmware file is invalid.\n");
    // Block 4's write fails.
    EXPECT_TRUE(NamesBlock(fwpush->Stderr(), 4)) << fwpush->Stderr();
    struct stat st {};
    EXPECT_NE(::stat(FallbackPartition().c_str(), &st), 0) << "the partition was created again";
    WriteBytes(FallbackPartition(), {});
    ResendSucceeds("partition removed");
  }
  {
    SCOPED_TRACE("the partition on a full medium (writes fail with ENOSPC)");
    ASSERT_TRUE(device_.KillUpdater());
    Prepare(true, "/dev/full");
    ASSERT_TRUE(device_.StartUpdater());
    const std::string err = run_push(NewImage(), "Error: Couldn't reflash block! Possible reason: firmware file is invalid.",
                                     "full medium");
    EXPECT_TRUE(NamesBlock(err, 0)) << err;
    Prepare();
    ResendSucceeds("full medium");
  }
  {
    SCOPED_TRACE("the data sync of block 5 fails on both attempts");
    WriteBytes(FallbackPartition(), OlderImage());
    ASSERT_TRUE(device_.KillUpdater());
    ASSERT_TRUE(device_.StartUpdater(FaultBinary(), {"UPDATER_FAULT_FAIL=datasync:5:2"}));
    const std::string err = run_push(NewImage(), "Error: Couldn't reflash block! Possible reason: firmware file is invalid.",
                                     "data sync");
    EXPECT_TRUE(NamesBlock(err, 5)) << err;
    EXPECT_FALSE(Preferred(ReadBytes(FallbackPartition())));
    ResendSucceeds("data sync failing");
  }
  {
    SCOPED_TRACE("the write of block 2 fails once: the retry takes it");
    ASSERT_TRUE(device_.KillUpdater());
    ASSERT_TRUE(device_.StartUpdater(FaultBinary(), {"UPDATER_FAULT_FAIL=write:2:1"}));
    std::string out;
    EXPECT_EQ(Push(NewImage(), &out), 0);
    EXPECT_EQ(out, "Success\n");
    EXPECT_NE(device_.Log().find("[E] Error on burn, retry..."), std::string::npos);
    EXPECT_TRUE(ReadBytes(FallbackPartition()) == Finalised(NewImage()));
  }
  {
    SCOPED_TRACE("fallback= names a path that does not exist");
    ASSERT_TRUE(device_.KillUpdater());
    ASSERT_EQ(::unlink(FallbackPartition().c_str()), 0);
    ASSERT_TRUE(device_.StartUpdater());
    run_push(NewImage(), "Error: Couldn't reflash block! Possible reason: firmware file is invalid.", "no partition");
    struct stat st {};
    EXPECT_NE(::stat(FallbackPartition().c_str(), &st), 0) << "a partition was invented";
  }
}

// A stop ends the process promptly whatever the medium does: a FIFO put in
// place of the partition fails the update cleanly, and a worker that never
// comes back from the medium does not hold the process.
TEST_F(FaultSafety, StopEndsTheProcessWhateverTheMedium) {
  const struct {
    const char* name;
    const char* fault;
    int exit_code;
  } rows[] = {
      {"the partition replaced by a FIFO after blocks 0 and 1", "UPDATER_FAULT_STOP_AT=block-written:1", 0},
      {"the worker held in the medium after block 1", "UPDATER_FAULT_HANG_AT=block-written:1", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(FallbackPartition(), OlderImage());
    if (!device_.updater().Exited()) {
      ASSERT_TRUE(device_.KillUpdater());
    }
    ASSERT_TRUE(device_.StartUpdater(FaultBinary(), {row.fault}));
    std::unique_ptr<ChildProcess> fwpush = StartPush(NewImage());
    // "fault point reached: ..." for a stop, "fault point hangs: ..." for a hang.
    ASSERT_TRUE(device_.updater().WaitForText(ChildProcess::Stream::kStderr, " block-written:1", seconds(60)));
    // Whatever fails below, no FIFO stays behind for the next opener to wait on.
    struct RegularPartitionAfterwards {
      ~RegularPartitionAfterwards() {
        ::unlink(FallbackPartition().c_str());
        WriteBytes(FallbackPartition(), {});
      }
    } restore;
    if (row.exit_code == 0) {
      ASSERT_EQ(::unlink(FallbackPartition().c_str()), 0);
      ASSERT_EQ(::mkfifo(FallbackPartition().c_str(), 0600), 0);
      ASSERT_TRUE(device_.updater().ContinueOnceStopped());
      ASSERT_TRUE(fwpush->WaitForExit(seconds(60)));
      fwpush->WaitForOutputEnd(seconds(5));
      EXPECT_EQ(fwpush->ExitCode(), 1);
      EXPECT_EQ(fwpush->Stdout(), "Error: Couldn't reflash block! Possible reason: firmware file is invalid.\n");
    }
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(device_.updater().Signal(SIGTERM));
    ASSERT_TRUE(device_.updater().WaitForExit(seconds(20))) << "the stop waits for the medium";
    std::printf("%s: SIGTERM to exit %lld ms\n", row.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()));
    EXPECT_EQ(device_.updater().ExitCode(), row.exit_code);
    if (row.exit_code != 0) {
      EXPECT_FALSE(Preferred(ReadBytes(FallbackPartition())));
    }
  }
  ASSERT_TRUE(device_.StartUpdater());
  ResendSucceeds("after a stop");
}

}  // namespace
