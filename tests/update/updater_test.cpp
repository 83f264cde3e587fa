#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/remote_syslog.h"
#include "support/file_contents.h"
#include "support/listeners.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "toolkit/firmware_image.h"
#include "partition_fault_seams.h"
#include "update/updater.h"

namespace {

uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// What the bootloader would see in block 0 of the partition.
struct BootFields {
  uint32_t magic, sequence;
  bool operator==(const BootFields& other) const { return magic == other.magic && sequence == other.sequence; }
};
std::ostream& operator<<(std::ostream& out, const BootFields& f) {
  return out << "{magic " << std::hex << f.magic << ", sequence " << std::dec << f.sequence << "}";
}
BootFields BootFieldsOf(const std::vector<uint8_t>& partition) {
  if (partition.size() < 48) return {0, 0};
  return {Word(partition, 4), Word(partition, kBootSequenceOffset)};
}

// Fails the chosen call of the chosen block as often as asked.
struct InjectedFailure {
  UpdateCall call;
  uint32_t index;
  int times;
};
InjectedFailure g_injected{UpdateCall::kWrite, 0, 0};
int FailAsAsked(UpdateCall call, uint32_t index) {
  if (call != g_injected.call || index != g_injected.index || g_injected.times == 0) return 0;
  --g_injected.times;
  return EIO;
}
const UpdateFaultHooks kFailAsAsked{nullptr, &FailAsAsked};

// The debug lines (severity 7) while alive; the fixture's capture, which
// sees the service's usual lines only, sees nothing meanwhile.
class DebugLines {
 public:
  DebugLines() {
    Take();
    SetLogObserver(&Observe, kLogDebug);
  }
  ~DebugLines() { SetLogObserver(nullptr); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<std::string> taken;
    taken.swap(Lines());
    return taken;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Observe(int severity, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    if (severity == kLogDebug) Lines().push_back(text);
  }
};

// A simulated device: a command line file naming a header partition and a
// fallback partition (an existing, empty file) in a temporary folder.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    header_ = dir_ + "/header";
    fallback_ = dir_ + "/fallback";
    SetCmdline("console=ttyS0 header=" + header_ + " fallback=" + fallback_ + " quiet\n");
    SetRunningSequence(41);
    WriteBytes(fallback_, {});
  }
  void TearDown() override {
    InstallPartitionFaultHooks(nullptr, nullptr);
    g_injected.times = 0;
  }
  void SetCmdline(const std::string& line) {
    cmdline_ = dir_ + "/cmdline";
    WriteText(cmdline_, line);
  }
  void SetRunningSequence(uint32_t sequence) {
    std::vector<uint8_t> block(kBlockSize, 0);
    std::memcpy(block.data() + kBootSequenceOffset, &sequence, 4);
    WriteBytes(header_, block);
  }
  static std::vector<uint8_t> Block(uint8_t fill) { return std::vector<uint8_t>(kBlockSize, fill); }
  // A stamped image of the given number of blocks; its header carries its
  // own boot sequence number 1000, which must never reach the medium.
  static std::vector<uint8_t> Image(size_t blocks) {
    std::vector<uint8_t> payload(blocks * kBlockSize - kFirmwareHeaderSize);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    FirmwareHeader header = DefaultImageHeader();
    header.boot_sequence = 1000;
    std::vector<uint8_t> image = BuildFirmwareImage(header, payload);
    StampImageChecksum(&image);
    return image;
  }
  static void WriteImage(Updater& updater, const std::vector<uint8_t>& image) {
    for (uint32_t i = 0; i * kBlockSize < image.size(); ++i)
      ASSERT_TRUE(updater.reflashBlock64k(image.data() + i * kBlockSize, i));
  }
  static uint32_t LastIndex(const std::vector<uint8_t>& image) { return uint32_t(image.size() / kBlockSize - 1); }
  // The whole update as the worker runs it after the last block.
  static bool FinishUpdate(Updater& updater, uint32_t last) {
    return updater.finalizeUpdate(last) && updater.verifyPartition() && updater.commitUpdate();
  }
  static std::vector<uint8_t> Stamped(std::vector<uint8_t> image, uint32_t sequence) {
    std::memcpy(image.data() + kBootSequenceOffset, &sequence, 4);
    return image;
  }

  TempDir temp_;
  std::string dir_, cmdline_, header_, fallback_;
  LogCapture log_;
};

TEST_F(UpdaterTest, ConstructorLogsTheSelectedFallback) {
  Updater updater(cmdline_.c_str());
  EXPECT_STREQ(updater.FallbackPath(), fallback_.c_str());
  EXPECT_EQ(log_.Tagged(), std::vector<std::string>{"[I] Updater::Updater. Selected fallback: '" + fallback_ + "'"});
}

TEST_F(UpdaterTest, LastBlockFillsThePartitionExactlyAndTheNextIsRefused) {
  Updater updater(cmdline_.c_str());
  log_.Take();
  ASSERT_TRUE(updater.reflashBlock64k(Block(0xA5).data(), 226));
  struct stat st {};
  ASSERT_EQ(stat(fallback_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 14876672);
  EXPECT_FALSE(updater.reflashBlock64k(Block(0x5A).data(), 227));
  EXPECT_EQ(log_.Tagged(), (std::vector<std::string>{
                               "[I] Updater:burn offset:14811136, size:65536",
                               "[E] Out of range!!! partition size = 14876672, write offset = 14876672",
                           }));
  ASSERT_EQ(stat(fallback_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 14876672);
}

TEST_F(UpdaterTest, BlocksKeepWhatWasWrittenBefore) {
  Updater updater(cmdline_.c_str());
  ASSERT_TRUE(updater.reflashBlock64k(Block(1).data(), 1));
  ASSERT_TRUE(updater.reflashBlock64k(Block(0).data(), 0));
  const std::vector<uint8_t> content = ReadBytes(fallback_);
  ASSERT_EQ(content.size(), 2u * kBlockSize);
  EXPECT_EQ(content[kBlockSize], 1);
  EXPECT_EQ(content.back(), 1);
}

// Block 0 reaches the medium with no magic and a sequence number that is
// not newer than the running firmware's; the rest of it as sent.
TEST_F(UpdaterTest, BlockZeroReachesTheMediumNeutralised) {
  const std::vector<uint8_t> image = Image(1);
  const struct {
    const char* name;
    bool running_header;
    uint32_t sequence;
  } cases[] = {{"running header readable", true, 41}, {"running header unreadable", false, 0}};
  for (const auto& c : cases) {
    if (!c.running_header) SetCmdline("fallback=" + fallback_ + " \n");
    Updater updater(cmdline_.c_str());
    ASSERT_TRUE(updater.reflashBlock64k(image.data(), 0)) << c.name;
    std::vector<uint8_t> medium = ReadBytes(fallback_);
    EXPECT_EQ(BootFieldsOf(medium), (BootFields{0, c.sequence})) << c.name;
    medium = Stamped(medium, 1000);
    std::memcpy(medium.data() + 4, image.data() + 4, 4);
    EXPECT_TRUE(medium == image) << c.name << ": only the magic and the sequence number differ";
  }
}

TEST_F(UpdaterTest, CommitStampsTheNextBootSequenceNumberAfterVerification) {
  const struct {
    uint32_t running, expected;
  } cases[] = {{41, 42}, {0, 1}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases) {
    SetRunningSequence(c.running);
    WriteBytes(fallback_, {});
    Updater updater(cmdline_.c_str());
    const std::vector<uint8_t> image = Image(2);
    WriteImage(updater, image);
    ASSERT_TRUE(updater.finalizeUpdate(1));
    ASSERT_TRUE(updater.verifyPartition());
    EXPECT_EQ(BootFieldsOf(ReadBytes(fallback_)).magic, 0u) << "not bootable before the commit";
    log_.Take();
    ASSERT_TRUE(updater.commitUpdate());
    EXPECT_EQ(log_.Tagged(), std::vector<std::string>{"[I] Updater:burn offset:0, size:65536"});
    EXPECT_TRUE(ReadBytes(fallback_) == Stamped(image, c.expected)) << "running " << c.running;
  }
}

// A last block finalises only a session that holds block 0 and every block
// below it: order and repeats are free, a lone or early last block is not.
TEST_F(UpdaterTest, FinalisationNeedsAWholeSession) {
  const std::vector<uint8_t> image = Image(4);
  auto block = [&](uint32_t i) { return image.data() + i * kBlockSize; };
  const struct {
    const char* name;
    std::vector<uint32_t> order;
    bool finalised;
    const char* line;
  } cases[] = {
      {"in order", {0, 1, 2, 3}, true, nullptr},
      {"any order, with repeats", {2, 0, 1, 1, 3}, true, nullptr},
      {"lone last block", {3}, false, "block 0 was not written"},
      {"block 2 missing", {0, 1, 3}, false, "block 2 was not written"},
  };
  for (const auto& c : cases) {
    Updater updater(cmdline_.c_str());
    for (uint32_t i : c.order) ASSERT_TRUE(updater.reflashBlock64k(block(i), i)) << c.name;
    log_.Take();
    EXPECT_EQ(updater.finalizeUpdate(3), c.finalised) << c.name;
    const std::vector<std::string> lines = log_.Tagged();
    if (c.line) {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_NE(lines[0].find(std::string("[E] Updater::finalizeUpdate. Incomplete image: ") + c.line),
                std::string::npos)
          << lines[0];
    }
    if (c.finalised) {
      EXPECT_TRUE(updater.verifyPartition() && updater.commitUpdate()) << c.name;
      // The session is over: the same last block again finalises nothing.
      ASSERT_TRUE(updater.reflashBlock64k(block(3), 3));
      EXPECT_FALSE(updater.finalizeUpdate(3)) << c.name;
    }
  }
}

// A partition stamped earlier stops being bootable as soon as a new session
// writes into it, whichever block comes first.
TEST_F(UpdaterTest, ANewSessionUnstampsAnEarlierImageFirst) {
  const std::vector<uint8_t> image = Image(3);
  {
    Updater updater(cmdline_.c_str());
    WriteImage(updater, image);
    ASSERT_TRUE(FinishUpdate(updater, 2));
  }
  ASSERT_EQ(BootFieldsOf(ReadBytes(fallback_)), (BootFields{kFirmwareMagic, 42}));
  Updater updater(cmdline_.c_str());
  ASSERT_TRUE(updater.reflashBlock64k(Block(9).data(), 2));
  EXPECT_EQ(BootFieldsOf(ReadBytes(fallback_)), (BootFields{0, 41}));
  log_.Take();
  EXPECT_FALSE(updater.finalizeUpdate(2)) << "no block 0 in this session";
}

// Only a device or a regular file is a partition: anything else fails at
// once (a FIFO would block the open for ever) and nothing is created.
TEST_F(UpdaterTest, WhatCannotBeAPartitionIsRefused) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir_ + "/none", fifo, dir_}) {
    SetCmdline("header=" + header_ + " fallback=" + path + " \n");
    Updater updater(cmdline_.c_str());
    log_.Take();
    EXPECT_FALSE(updater.reflashBlock64k(Block(3).data(), 0)) << path;
    EXPECT_EQ(log_.Tagged(), (std::vector<std::string>{"[E] Error on burn, retry...", "[E] Burn failed!!!"})) << path;
  }
  struct stat st {};
  EXPECT_NE(stat((dir_ + "/none").c_str(), &st), 0);
}

// The write and its data sync are checked; a failed attempt is retried once.
TEST_F(UpdaterTest, FailedWriteOrDataSyncIsRetriedOnce) {
  const struct {
    const char* name;
    UpdateCall call;
    int failures;
    bool written;
    std::vector<std::string> lines;
  } cases[] = {
      {"write fails once", UpdateCall::kWrite, 1, true,
       {"[E] Error on burn, retry...", "[I] Updater:burn offset:131072, size:65536"}},
      {"data sync fails once", UpdateCall::kDataSync, 1, true,
       {"[E] Error on burn, retry...", "[I] Updater:burn offset:131072, size:65536"}},
      {"write fails twice", UpdateCall::kWrite, 2, false, {"[E] Error on burn, retry...", "[E] Burn failed!!!"}},
      {"data sync fails twice", UpdateCall::kDataSync, 2, false,
       {"[E] Error on burn, retry...", "[E] Burn failed!!!"}},
  };
  InstallPartitionFaultHooks(fallback_.c_str(), &kFailAsAsked);
  for (const auto& c : cases) {
    Updater updater(cmdline_.c_str());
    log_.Take();
    g_injected = {c.call, 2, c.failures};
    EXPECT_EQ(updater.reflashBlock64k(Block(3).data(), 2), c.written) << c.name;
    EXPECT_EQ(log_.Tagged(), c.lines) << c.name;
  }
}

// The session's one data sync, and the close after it, come with its
// finalisation: when either fails the session does not finalise, and the
// next write makes block 0 neutral again before anything else, whatever the
// medium shows.
TEST_F(UpdaterTest, FailedDurabilityPointFailsTheFinalisation) {
  const std::vector<uint8_t> image = Image(2);
  for (const UpdateCall call : {UpdateCall::kDataSync, UpdateCall::kClose}) {
    const std::string name = call == UpdateCall::kDataSync ? "data sync" : "close";
    Updater updater(cmdline_.c_str());
    InstallPartitionFaultHooks(fallback_.c_str(), &kFailAsAsked);  // watching the blocks as they are written
    g_injected = {call, 1, 0};
    WriteImage(updater, image);
    g_injected = {call, 1, 1};
    DebugLines debug;
    EXPECT_FALSE(updater.finalizeUpdate(1)) << name;
    EXPECT_EQ(debug.Take(), std::vector<std::string>{"Updater::reflashBlock64k. Block 1 at offset 65536: " +
                                                     (call == UpdateCall::kDataSync ? std::string("fdatasync") : name) +
                                                     " failed: Input/output error"})
        << name;
    WriteBytes(fallback_, Stamped(image, 1000));  // what a lost neutralisation could leave
    ASSERT_TRUE(updater.reflashBlock64k(image.data() + kBlockSize, 1)) << name;
    EXPECT_EQ(BootFieldsOf(ReadBytes(fallback_)).magic, 0u) << name << ": block 0 left bootable";
    WriteImage(updater, image);
    EXPECT_TRUE(FinishUpdate(updater, 1)) << name;
    EXPECT_TRUE(ReadBytes(fallback_) == Stamped(image, 42)) << name;
  }
}

// A stamp that cannot be written leaves block 0 not bootable.
TEST_F(UpdaterTest, FailedCommitLeavesThePartitionNotBootable) {
  const std::vector<uint8_t> image = Image(2);
  Updater updater(cmdline_.c_str());
  WriteImage(updater, image);
  ASSERT_TRUE(updater.finalizeUpdate(1) && updater.verifyPartition());
  InstallPartitionFaultHooks(fallback_.c_str(), &kFailAsAsked);
  g_injected = {UpdateCall::kDataSync, 0, 2};
  EXPECT_FALSE(updater.commitUpdate());
  EXPECT_EQ(BootFieldsOf(ReadBytes(fallback_)).magic, 0u);
  EXPECT_FALSE(updater.commitUpdate()) << "a commit needs a new verified session";
}

TEST_F(UpdaterTest, UndefinedFallbackRefusesWriteAndVerify) {
  struct Case {
    const char* name;
    std::string line;
    const char* constructor_line;
  } cases[] = {
      {"two characters", "fallback=ab \n", "[I] Updater::Updater. Selected fallback: 'ab'"},
      {"missing", "header=/x quiet\n", "[E] Can't find burn partition in cmdline!"},
      {"at the end of the line", "fallback=/dev/mtdblock5\n", "[E] Can't find burn partition in cmdline!"},
  };
  for (const Case& c : cases) {
    SetCmdline(c.line);
    Updater updater(cmdline_.c_str());
    EXPECT_FALSE(updater.reflashBlock64k(Block(0).data(), 0)) << c.name;
    EXPECT_FALSE(updater.verifyPartition()) << c.name;
    EXPECT_EQ(log_.Tagged(), (std::vector<std::string>{c.constructor_line,
                                                       "[E] Updater::reflashBlock64k. Fallback partition not defined!",
                                                       "[E] Updater::verifyPartition. Fallback partition not defined!"}))
        << c.name;
  }
}

TEST_F(UpdaterTest, FinalizeFailsWithoutEitherPartition) {
  const struct {
    std::string line;
    std::vector<std::string> log;
  } cases[] = {
      {"fallback=" + fallback_ + " \n", {"[E] Can't find current header in cmdline!"}},
      {"header=" + header_ + " \n", {"[E] Can't find burn partition in cmdline!"}},
      {"header=" + dir_ + "/nothing fallback=" + fallback_ + " \n", {}},
  };
  for (const auto& c : cases) {
    SetCmdline("console=ttyS0 header=" + header_ + " fallback=" + fallback_ + " quiet\n");
    Updater updater(cmdline_.c_str());
    WriteImage(updater, Image(1));
    log_.Take();
    SetCmdline(c.line);
    EXPECT_FALSE(updater.finalizeUpdate(0)) << c.line;
    EXPECT_EQ(log_.Tagged(), c.log) << c.line;
    EXPECT_EQ(BootFieldsOf(ReadBytes(fallback_)).magic, 0u);
  }
}

TEST_F(UpdaterTest, VerifyCoversEveryByteButTheChecksumArea) {
  const std::vector<uint8_t> image = Image(3);
  // The image as sent, with one byte changed and the header's checksum kept.
  auto verifies = [&](const std::vector<uint8_t>& sent) {
    WriteBytes(fallback_, {});
    Updater updater(cmdline_.c_str());
    WriteImage(updater, sent);
    return updater.finalizeUpdate(2) && updater.verifyPartition();
  };
  log_.Take();
  ASSERT_TRUE(verifies(image));
  const std::vector<std::string> lines = log_.Tagged();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "[I] Update is ok!");
  EXPECT_NE(lines[5].find("[I] Updater:current SW version: "), std::string::npos);
  EXPECT_NE(lines[5].find(" --> new SW version: 1.01.0"), std::string::npos);

  for (size_t offset : {size_t{0}, size_t{4}, size_t{31}, size_t{48}, size_t{115}, size_t{70000}, image.size() - 1}) {
    std::vector<uint8_t> flipped = image;
    flipped[offset] ^= 0x01;
    EXPECT_FALSE(verifies(flipped)) << "byte " << offset;
  }
  for (size_t offset = 32; offset < 48; ++offset) {
    std::vector<uint8_t> changed = image;
    if (offset >= 40) changed[offset] ^= 0xFF;
    EXPECT_TRUE(verifies(changed)) << "byte " << offset;
  }
}

// The blocks read back during the transfer and those read at its end give
// the CRC-64 of one read of the whole medium, whatever the order: a block
// sent twice is sent wrong the first time, so that only the medium's last
// content verifies; bytes beyond the image count.
TEST_F(UpdaterTest, VerificationDuringTheTransferTakesWhatTheMediumHoldsAtTheEnd) {
  const std::vector<uint8_t> image = Image(8);
  const struct {
    const char* name;
    std::vector<uint32_t> order;
    size_t tail;  // bytes of the partition beyond the image
    bool verifies;
  } cases[] = {
      {"in order", {0, 1, 2, 3, 4, 5, 6, 7}, 0, true},
      {"block 1 first", {1, 0, 2, 3, 4, 5, 6, 7}, 0, true},
      {"block 4 before 3", {0, 1, 2, 4, 3, 5, 6, 7}, 0, true},
      {"block 2 again after 3", {0, 1, 2, 3, 2, 4, 5, 6, 7}, 0, true},
      {"block 0 again after 4", {0, 1, 2, 3, 4, 0, 5, 6, 7}, 0, true},
      {"a partition longer than the image", {0, 1, 2, 3, 4, 5, 6, 7}, 1000, false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> before(image.size() + c.tail, 0xFF);
    WriteBytes(fallback_, before);
    Updater updater(cmdline_.c_str());
    for (auto at = c.order.begin(); at != c.order.end(); ++at) {
      const uint32_t index = *at;
      const auto from = image.begin() + static_cast<std::ptrdiff_t>(size_t{index} * kBlockSize);
      std::vector<uint8_t> block(from, from + kBlockSize);
      const bool again = std::find(at + 1, c.order.end(), index) != c.order.end();
      if (again) block[100] ^= 0x01;
      ASSERT_TRUE(updater.reflashBlock64k(block.data(), index)) << c.name;
    }
    EXPECT_EQ(updater.finalizeUpdate(7) && updater.verifyPartition() && updater.commitUpdate(), c.verifies) << c.name;
    if (c.verifies) {
      EXPECT_TRUE(ReadBytes(fallback_) == Stamped(image, 42)) << c.name;
    }
  }
}

// What was read back from a partition that another file has replaced since
// counts for nothing: the replacement is read.
TEST_F(UpdaterTest, VerificationReadsAReplacedPartitionWhole) {
  const std::vector<uint8_t> image = Image(8);
  WriteBytes(fallback_, {});
  Updater updater(cmdline_.c_str());
  for (uint32_t index = 0; index < 6; ++index)
    ASSERT_TRUE(updater.reflashBlock64k(image.data() + index * kBlockSize, index));
  std::vector<uint8_t> replacement = image;
  replacement[kBlockSize + 100] ^= 0x01;  // in a block read back already
  WriteBytes(dir_ + "/replacement", replacement);
  ASSERT_EQ(::rename((dir_ + "/replacement").c_str(), fallback_.c_str()), 0);
  for (uint32_t index = 6; index < 8; ++index)
    ASSERT_TRUE(updater.reflashBlock64k(image.data() + index * kBlockSize, index));
  ASSERT_TRUE(updater.finalizeUpdate(7));
  EXPECT_FALSE(updater.verifyPartition());
}

// Verification reads what the medium holds after the writes, to its end.
TEST_F(UpdaterTest, VerifyReadsThePartitionBack) {
  const std::vector<uint8_t> image = Image(3);
  const struct {
    const char* name;
    void (*spoil)(const std::string& partition);
  } cases[] = {
      {"a byte changed on the medium", [](const std::string& p) {
         std::vector<uint8_t> content = ReadBytes(p);
         content[70000] ^= 0x01;
         WriteBytes(p, content);
       }},
      {"the partition longer than the image", [](const std::string& p) {
         std::ofstream(p, std::ios::binary | std::ios::app).put('\xFF');
       }},
      {"block 0 shorter than one read", [](const std::string& p) { ::truncate(p.c_str(), 4095); }},
  };
  for (const auto& c : cases) {
    WriteBytes(fallback_, {});
    Updater updater(cmdline_.c_str());
    WriteImage(updater, image);
    c.spoil(fallback_);
    log_.Take();
    EXPECT_TRUE(updater.finalizeUpdate(2)) << c.name;
    EXPECT_FALSE(updater.verifyPartition()) << c.name;
    EXPECT_TRUE(log_.Tagged().empty()) << c.name;
    EXPECT_FALSE(updater.commitUpdate()) << c.name;
    EXPECT_EQ(BootFieldsOf(ReadBytes(fallback_)).magic, 0u) << c.name;
  }
}

// An idle writer holds no block buffer, but a session keeps the image's
// block 0 until it is committed or has failed.
TEST_F(UpdaterTest, BuffersAreGivenBackOnlyWhenNoSessionHoldsBlockZero) {
  const std::vector<uint8_t> image = Image(2);
  Updater updater(cmdline_.c_str());
  EXPECT_FALSE(updater.HoldsBuffers());
  const struct {
    const char* step;
    std::function<bool()> run;
    bool held_after;
  } steps[] = {
      {"block 0 written", [&] { return updater.reflashBlock64k(image.data(), 0); }, true},
      {"block 1 written", [&] { return updater.reflashBlock64k(image.data() + kBlockSize, 1); }, true},
      {"finalised", [&] { return updater.finalizeUpdate(1); }, true},
      {"verified", [&] { return updater.verifyPartition(); }, true},
      {"committed", [&] { return updater.commitUpdate(); }, false},
      {"the next image's block 0", [&] { return updater.reflashBlock64k(image.data(), 0); }, true},
      {"its lone last block finalises nothing", [&] { return !updater.finalizeUpdate(1); }, false},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.run()) << step.step;
    updater.ReleaseBuffers();
    EXPECT_EQ(updater.HoldsBuffers(), step.held_after) << step.step;
  }
  WriteImage(updater, image);
  EXPECT_TRUE(FinishUpdate(updater, 1)) << "buffers taken again";
  EXPECT_TRUE(ReadBytes(fallback_) == Stamped(image, 42));
}

// Beside the usual error lines, each failed attempt says at debug severity which
// call failed, for which block and offset, and why.
TEST_F(UpdaterTest, FailedAttemptNamesItsCallAtDebugSeverity) {
  const std::string line = "Updater::reflashBlock64k. Block 2 at offset 131072: ";
  const struct {
    const char* name;
    std::string fallback;  // empty: the fixture's partition
    UpdateCall call;
    int failures;  // injected, with EIO
    std::vector<std::string> lines;
  } cases[] = {
      {"no partition", dir_ + "/none", UpdateCall::kWrite, 0,
       {line + "open failed: No such file or directory", line + "open failed: No such file or directory"}},
      {"a full medium: the neutral boot header, written first, fails", "/dev/full", UpdateCall::kWrite, 0,
       {line + "pwrite of the boot header failed: No space left on device",
        line + "pwrite of the boot header failed: No space left on device"}},
      {"write", "", UpdateCall::kWrite, 1, {line + "pwrite failed: Input/output error"}},
      {"starting the write-back", "", UpdateCall::kDataSync, 1, {line + "sync_file_range failed: Input/output error"}},
  };
  InstallPartitionFaultHooks(fallback_.c_str(), &kFailAsAsked);
  for (const auto& c : cases) {
    SetCmdline("header=" + header_ + " fallback=" + (c.fallback.empty() ? fallback_ : c.fallback) + " \n");
    Updater updater(cmdline_.c_str());
    DebugLines debug;
    g_injected = {c.call, 2, c.failures};
    updater.reflashBlock64k(Block(3).data(), 2);
    EXPECT_EQ(debug.Take(), c.lines) << c.name;
  }
}

TEST_F(UpdaterTest, FailedVerificationGivesBothChecksumsAtDebugSeverity) {
  const std::vector<uint8_t> image = Image(3);
  Updater updater(cmdline_.c_str());
  WriteImage(updater, image);
  std::vector<uint8_t> medium = ReadBytes(fallback_);
  medium[70000] ^= 0x01;
  WriteBytes(fallback_, medium);
  ASSERT_TRUE(updater.finalizeUpdate(2));
  DebugLines debug;
  EXPECT_FALSE(updater.verifyPartition());
  std::vector<uint8_t> read_back = image;  // the kept block 0, then what the medium holds
  read_back[70000] ^= 0x01;
  char expected[128];
  std::snprintf(expected, sizeof expected, "Updater::verifyPartition. CRC-64 expected 0x%016llX, computed 0x%016llX",
                static_cast<unsigned long long>(FirmwareHeaderFromBytes(image.data()).ImageChecksum()),
                static_cast<unsigned long long>(ImageChecksumOf(read_back.data(), read_back.size())));
  EXPECT_EQ(debug.Take(), std::vector<std::string>{expected});
}

// The remote log takes a debug line only where its level is 7; the usual
// error line after it goes at either level.
TEST_F(UpdaterTest, DebugLinesReachTheRemoteLogOnlyAtLevelSeven) {
  SetCmdline("header=" + header_ + " fallback=" + dir_ + "/none \n");
  Updater updater(cmdline_.c_str());
  for (const uint8_t level : {uint8_t{6}, uint8_t{7}}) {
    UdpCapture capture;
    ASSERT_TRUE(capture.ok());
    RemoteSyslogInit(("127.0.0.1:" + std::to_string(capture.port())).c_str(), "udp", level);
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    RemoteSyslogSetIdentity("SIM-0001", mac);  // lines are forwarded only with an identity
    updater.reflashBlock64k(Block(3).data(), 2);
    auto received = [&](const std::string& text) {
      for (const std::string& datagram : capture.Received())
        if (datagram.find(text) != std::string::npos) return true;
      return false;
    };
    // The lines go out in order: once the last one is there, so is a debug
    // line that was forwarded.
    for (int i = 0; i < 200 && !received("Burn failed!!!"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(received("Burn failed!!!")) << "level " << int(level);
    EXPECT_EQ(received("open failed: No such file or directory"), level == 7) << "level " << int(level);
    RemoteSyslogClose();
  }
}

TEST(FirmwareImage, ChecksumCanBeSteeredToAnyValue) {
  std::vector<uint8_t> payload(100000, 0x42);
  std::vector<uint8_t> image = BuildFirmwareImage(DefaultImageHeader(), payload);
  ASSERT_EQ(image.size(), 2u * kBlockSize);
  for (uint64_t target : {0x3D112976F8EB2DC6ull, 0x73AE29EF0DD60327ull, 0ull}) {
    for (size_t offset : {size_t{116}, size_t{65533}, image.size() - 8}) {
      std::vector<uint8_t> steered = image;
      ASSERT_TRUE(SteerImageChecksum(&steered, offset, target)) << offset;
      EXPECT_EQ(FirmwareHeaderFromBytes(steered.data()).ImageChecksum(), target);
      EXPECT_EQ(ImageChecksumOf(steered.data(), steered.size()), target);
    }
  }
  EXPECT_FALSE(SteerImageChecksum(&image, 40, 1)) << "inside the checksum area";
  EXPECT_FALSE(SteerImageChecksum(&image, 48, 1)) << "on the record versions";
  EXPECT_FALSE(SteerImageChecksum(&image, 115, 1)) << "on the header's last byte";
  EXPECT_FALSE(SteerImageChecksum(&image, image.size() - 7, 1)) << "past the end";
}

}  // namespace
