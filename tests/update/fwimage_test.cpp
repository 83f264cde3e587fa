// The fwimage tool as a user runs it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "simulated_device.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

using simulated_device::Tool;

struct ToolRun {
  int status;
  std::string out, err;
};

ToolRun Fwimage(const std::vector<std::string>& args) {
  ChildProcess tool;
  EXPECT_TRUE(tool.Start(Tool("fwimage"), args));
  EXPECT_TRUE(tool.WaitForExit(std::chrono::seconds(60)));
  tool.WaitForOutputEnd(std::chrono::seconds(5));
  return {tool.ExitCode(), tool.Stdout(), tool.Stderr()};
}

class FwimageTest : public ::testing::Test {
 protected:
  TempDir temp_;
  std::string dir_ = temp_.path();
};

TEST_F(FwimageTest, BuildsImagesThatVerifyAndInfoTellsWhatTheServiceDecides) {
  const std::string payload = dir_ + "/payload", plain = dir_ + "/plain.img", known = dir_ + "/known.img",
                    older = dir_ + "/older.img", full = dir_ + "/full.img";
  WriteBytes(payload, std::vector<uint8_t>(100000, 0x5A));
  ASSERT_EQ(Fwimage({"build", "--payload", payload, "--out", plain}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload", payload, "--out", known, "--checksum", "0x73AE29EF0DD60327"}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload-size", "5000", "--out", older, "--settings-version", "v10240130",
                     "--version", "2.05.17"}).status, 0);
  ASSERT_EQ(Fwimage({"build", "--payload-size", "10", "--out", full, "--pad-to-partition"}).status, 0);

  const std::vector<uint8_t> image = ReadBytes(plain);
  ASSERT_EQ(image.size(), 2u * 65536);
  const FirmwareHeader header = FirmwareHeaderFromBytes(image.data());
  EXPECT_TRUE(IsAcceptableNewImageHeader(header));
  EXPECT_EQ(header.ImageChecksum(), ImageChecksumOf(image.data(), image.size()));
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 116, image.begin() + 116 + 100000), std::vector<uint8_t>(100000, 0x5A));
  EXPECT_EQ(ReadBytes(full).size(), 14876672u);

  const struct {
    std::string path;
    const char* expected;
  } infos[] = {
      {plain, "no record conversion needed"},
      {known, "0x73AE29EF0DD60327 (holds)"},
      {known, "known release 12 of the compatibility table"},
      {older, "auto downgrade"},
      {older, "2.05.17"},
  };
  for (const auto& info : infos) {
    const ToolRun run = Fwimage({"info", info.path});
    EXPECT_EQ(run.status, 0) << info.path;
    EXPECT_NE(run.out.find(info.expected), std::string::npos) << run.out;
  }

  std::vector<uint8_t> corrupt = image;
  corrupt[70000] ^= 1;
  WriteBytes(plain, corrupt);
  const ToolRun run = Fwimage({"info", plain});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("DOES NOT HOLD"), std::string::npos) << run.out;
}

TEST_F(FwimageTest, RefusesBadUse) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"build", "--payload-size", "10"}, "build needs --out FILE"},
      {{"build", "--out", dir_ + "/x"}, "one of --payload FILE or --payload-size BYTES"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--version", "1.2"}, "expected MAJOR.MINOR.PATCH"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--route-version", "-1"}, "bad value '-1'"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--colour", "red"}, "unknown option '--colour'"},
      {{"build", "--payload-size", "10", "--out", dir_ + "/x", "--checksum", "1", "--steer-offset", "40"},
       "cannot steer the checksum"},
      {{"info", dir_ + "/missing"}, "cannot read"},
      {{"frobnicate"}, "unknown command"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Fwimage(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(Fwimage({"--help"}).status, 0);
}

}  // namespace
