#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "settings/temp_dir.h"
#include "update/firmware_image.h"
#include "update/updater.h"

namespace {

// A simulated device: a command line file naming a header partition and a
// fallback partition in a temporary folder.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    header_ = dir_ + "/header";
    fallback_ = dir_ + "/fallback";
    SetCmdline("console=ttyS0 header=" + header_ + " fallback=" + fallback_ + " quiet\n");
    SetRunningSequence(41);
  }
  void SetCmdline(const std::string& line) {
    cmdline_ = dir_ + "/cmdline";
    std::ofstream(cmdline_) << line;
  }
  void SetRunningSequence(uint32_t sequence) {
    std::vector<uint8_t> block(kBlockSize, 0);
    std::memcpy(block.data() + kBootSequenceOffset, &sequence, 4);
    WriteBytes(header_, block);
  }
  static std::vector<uint8_t> Block(uint8_t fill) { return std::vector<uint8_t>(kBlockSize, fill); }
  // A stamped image of the given number of blocks.
  static std::vector<uint8_t> Image(size_t blocks) {
    std::vector<uint8_t> payload(blocks * kBlockSize - kFirmwareHeaderSize);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    std::vector<uint8_t> image = BuildFirmwareImage(DefaultImageHeader(), payload);
    StampImageChecksum(&image);
    return image;
  }
  static void WriteImage(Updater& updater, const std::vector<uint8_t>& image) {
    for (uint32_t i = 0; i * kBlockSize < image.size(); ++i)
      ASSERT_TRUE(updater.reflashBlock64k(image.data() + i * kBlockSize, i));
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

// The retry: the partition's folder does not exist for the first attempt and
// is created when the retry is logged.
std::string g_missing_dir;
void CreateMissingDirOnRetry(const std::string& text) {
  if (text == "Error on burn, retry...") mkdir(g_missing_dir.c_str(), 0755);
}

TEST_F(UpdaterTest, FailedAttemptIsRetriedOnce) {
  g_missing_dir = dir_ + "/late";
  SetCmdline("header=" + header_ + " fallback=" + g_missing_dir + "/fallback \n");
  Updater updater(cmdline_.c_str());
  log_.Take();
  log_.OnLine(&CreateMissingDirOnRetry);
  EXPECT_TRUE(updater.reflashBlock64k(Block(3).data(), 2));
  EXPECT_EQ(log_.Tagged(), (std::vector<std::string>{"[E] Error on burn, retry...",
                                                     "[I] Updater:burn offset:131072, size:65536"}));
  log_.OnLine(nullptr);
  EXPECT_EQ(ReadBytes(g_missing_dir + "/fallback").size(), 3u * kBlockSize);
}

TEST_F(UpdaterTest, BothAttemptsFailing) {
  SetCmdline("header=" + header_ + " fallback=" + dir_ + "/none/fallback \n");
  Updater updater(cmdline_.c_str());
  log_.Take();
  EXPECT_FALSE(updater.reflashBlock64k(Block(3).data(), 0));
  EXPECT_EQ(log_.Tagged(), (std::vector<std::string>{"[E] Error on burn, retry...", "[E] Burn failed!!!"}));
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

TEST_F(UpdaterTest, FinalizeStampsTheNextBootSequenceNumber) {
  const struct {
    uint32_t running, expected;
  } cases[] = {{41, 42}, {0, 1}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases) {
    SetRunningSequence(c.running);
    Updater updater(cmdline_.c_str());
    const std::vector<uint8_t> image = Image(2);
    WriteImage(updater, image);
    ASSERT_TRUE(updater.finalizeUpdate());
    std::vector<uint8_t> content = ReadBytes(fallback_);
    uint32_t stamped;
    std::memcpy(&stamped, content.data() + kBootSequenceOffset, 4);
    EXPECT_EQ(stamped, c.expected);
    std::memcpy(content.data() + kBootSequenceOffset, image.data() + kBootSequenceOffset, 4);
    EXPECT_EQ(content, image) << "only the sequence number changes";
    EXPECT_TRUE(updater.verifyPartition()) << "the sequence number lies outside the checksum";
  }
}

TEST_F(UpdaterTest, FinalizeFailsWithoutEitherPartition) {
  Updater updater(cmdline_.c_str());
  WriteImage(updater, Image(1));
  log_.Take();
  SetCmdline("fallback=" + fallback_ + " \n");
  EXPECT_FALSE(updater.finalizeUpdate());
  SetCmdline("header=" + header_ + " \n");
  EXPECT_FALSE(updater.finalizeUpdate());
  EXPECT_EQ(log_.Tagged(), (std::vector<std::string>{"[E] Can't find current header in cmdline!",
                                                     "[E] Can't find burn partition in cmdline!"}));
  SetCmdline("header=" + dir_ + "/nothing fallback=" + fallback_ + " \n");
  EXPECT_FALSE(updater.finalizeUpdate());
  EXPECT_TRUE(log_.Tagged().empty());
}

TEST_F(UpdaterTest, VerifyCoversEveryByteButTheChecksumArea) {
  Updater updater(cmdline_.c_str());
  const std::vector<uint8_t> image = Image(3);
  WriteImage(updater, image);
  log_.Take();
  ASSERT_TRUE(updater.verifyPartition());
  const std::vector<std::string> lines = log_.Tagged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[I] Update is ok!");
  EXPECT_NE(lines[1].find("[I] Updater:current SW version: "), std::string::npos);
  EXPECT_NE(lines[1].find(" --> new SW version: 1.01.0"), std::string::npos);

  for (size_t offset : {size_t{0}, size_t{4}, size_t{31}, size_t{48}, size_t{115}, size_t{70000}, image.size() - 1}) {
    std::vector<uint8_t> flipped = image;
    flipped[offset] ^= 0x01;
    WriteBytes(fallback_, flipped);
    EXPECT_FALSE(updater.verifyPartition()) << "byte " << offset;
  }
  for (size_t offset = 40; offset < 48; ++offset) {
    std::vector<uint8_t> changed = image;
    changed[offset] ^= 0xFF;
    WriteBytes(fallback_, changed);
    EXPECT_TRUE(updater.verifyPartition()) << "byte " << offset;
  }
  std::vector<uint8_t> longer = image;
  longer.push_back(0xFF);
  WriteBytes(fallback_, longer);
  EXPECT_FALSE(updater.verifyPartition()) << "the checksum covers the whole partition";
  WriteBytes(fallback_, std::vector<uint8_t>(image.begin(), image.begin() + 4095));
  log_.Take();
  EXPECT_FALSE(updater.verifyPartition()) << "shorter than one read";
  EXPECT_TRUE(log_.Tagged().empty());
}

TEST(FirmwareImage, ChecksumCanBeSteeredToAnyValue) {
  std::vector<uint8_t> payload(100000, 0x42);
  std::vector<uint8_t> image = BuildFirmwareImage(DefaultImageHeader(), payload);
  ASSERT_EQ(image.size(), 2u * kBlockSize);
  for (uint64_t target : {0x3D112976F8EB2DC6ull, 0x73AE29EF0DD60327ull, 0ull}) {
    for (size_t offset : {size_t{48}, size_t{116}, size_t{65533}, image.size() - 8}) {
      std::vector<uint8_t> steered = image;
      ASSERT_TRUE(SteerImageChecksum(&steered, offset, target)) << offset;
      EXPECT_EQ(FirmwareHeaderFromBytes(steered.data()).ImageChecksum(), target);
      EXPECT_EQ(ImageChecksumOf(steered.data(), steered.size()), target);
    }
  }
  EXPECT_FALSE(SteerImageChecksum(&image, 40, 1)) << "inside the checksum area";
  EXPECT_FALSE(SteerImageChecksum(&image, image.size() - 7, 1)) << "past the end";
}

}  // namespace
