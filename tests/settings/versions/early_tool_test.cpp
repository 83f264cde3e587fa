// settings-tool over the early history: `fresh` for every version from
// v00004167 to v0000419D, and `convert` between the two ends, both ways, for
// records that do not hold the defaults.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "early_test_util.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

using namespace early_test;

const std::string kTool = std::string(UPDATER_BINARY_DIR) + "/tools/settings-tool";

class EarlyToolTest : public ::testing::Test {
 protected:
  int Run(const std::string& arguments) {
    std::string command = "cd '" + dir_.path() + "' && '" + kTool + "' " + arguments + " 2>stderr.txt";
    int status = std::system(command.c_str());
    std::vector<uint8_t> err = ReadBytes(dir_.File("stderr.txt"));
    err_.assign(err.begin(), err.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Record Read(const std::string& name) { return ReadBytes(dir_.File(name)); }
  void Write(const std::string& name, const Record& r) { WriteBytes(dir_.File(name), r); }

  TempDir dir_;
  std::string err_;
};

std::string Hex(uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "v%08X", version);
  return text;
}

TEST_F(EarlyToolTest, FreshCoversEveryEarlyVersion) {
  for (uint32_t v = 0x4167; v <= 0x419D; v = v == 0x4167 ? 0x417C : v + 1) {
    SCOPED_TRACE(Hex(v));
    ASSERT_EQ(Run("fresh " + Hex(v) + " fresh.bin"), 0) << err_;
    EXPECT_EQ(Read("fresh.bin"), FreshRecordOf(v));
  }
}

TEST_F(EarlyToolTest, ConvertsBetweenTheEndsBothWays) {
  Record old_record = FreshRecord();
  PutText(old_record, 0, "Front door, building 4");
  PutU32(old_record, 264, 10);                   // profile 1 value 2 (level 11 from 0x417F on)
  PutI32(old_record, 11016, -3);                 // profile 2 value 2 (level 3)
  PutU32(old_record, 7512, 17);                  // rescaled ×10 by entry 9
  PutU32(old_record, 7654, 5);                   // hours
  PutText(old_record, 9636, "logs.example.net"); // syslog server
  PutText(old_record, 10312, "Another maker");
  PutU32(old_record, 8216, 300);                 // narrowed by entry 19
  Write("old.bin", old_record);

  ASSERT_EQ(Run("convert v00004167 0x419D old.bin new.bin"), 0) << err_;
  Record expected = old_record;
  for (uint32_t v = 0x417C; v <= 0x419D; ++v) expected = Up(v, expected);
  Record newer = Read("new.bin");
  EXPECT_EQ(newer, expected);
  ASSERT_EQ(newer.size(), 16088u);
  EXPECT_EQ(GetText(newer, 0, 513), "Front door, building 4");
  EXPECT_EQ(GetI32(newer, 1040), 11);

  // A newer record with values of its own, down to the oldest layout.
  PutU32(newer, 2088, 41);       // first uint32 of the block: 492 in 0x419A
  PutU32(newer, 2100, 0);        // the inverted flag: byte 1
  PutText(newer, 0, std::string(400, 'd'));
  Write("changed.bin", newer);
  ASSERT_EQ(Run("convert 419D 4167 changed.bin back.bin"), 0) << err_;
  Record back = newer;
  for (uint32_t v = 0x419D; v >= 0x417C; --v) back = Down(v, back);
  Record older = Read("back.bin");
  EXPECT_EQ(older, back);
  ASSERT_EQ(older.size(), 16372u);
  EXPECT_EQ(GetText(older, 0, 257), std::string(256, 'd'));
  EXPECT_EQ(GetU32(older, 7654), 3u) << "the duration comes back as the fixed 10800 seconds";
  EXPECT_EQ(GetU32(older, 7512), 17u);
  EXPECT_EQ(GetU32(older, 8216), 44u);
  EXPECT_EQ(GetText(older, 9636, 96), "logs.example.net");
  EXPECT_EQ(GetText(older, 10312, 256), "") << "the maker name is gone from 0x4196 on";
}

}  // namespace
