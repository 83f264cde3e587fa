// devsim announces and withdraws the readiness segments as the service reads them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "service/readiness.h"
#include "core/readiness_markers.h"
#include "platform/ipc_shared_mem.h"
#include "support/process.h"
#include "support/shm_announcement.h"

namespace {

const std::string kDevsim = UPDATER_BINARY_DIR "/tools/devsim";

struct ToolRun {
  int status;
  std::string out, err;
};

// Runs the tool to its end and returns its results. The status is -1 when it could not start, was
// killed by a signal or did not exit within 20 seconds; in the last case the child's destructor
// kills it.
ToolRun Devsim(const std::vector<std::string>& args) {
  ChildProcess child;
  if (!child.Start(kDevsim, args)) return {-1, "", "could not start"};
  child.WaitForExit(std::chrono::seconds(20));
  // The exit can be noticed before the reader thread has drained the pipes, so the end of output
  // is awaited before the texts are copied.
  child.WaitForOutputEnd(std::chrono::seconds(5));
  return {child.ExitCode(), child.Stdout(), child.Stderr()};
}

const std::vector<std::string> kDevice = {"--serial-text", "A17", "--mac", "0A:1B:2C:3D:4E:5F", "--serial-code",
                                          "1234567890ABCDEF"};

// args is taken by value, so shared lists such as kDevice stay unchanged: With({"announce"},
// kDevice) gives the command followed by the six device arguments.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class DevsimTest : public ::testing::Test {
 protected:
  // Its constructor also withdraws both segments, so each test starts with neither present.
  ShmAnnouncement cleanup_;  // removes whatever the tool left
};

TEST_F(DevsimTest, AnnounceMakesTheDeviceReadyAndWithdrawRemovesBoth) {
  ToolRun announced = Devsim(With({"announce"}, kDevice));
  ASSERT_EQ(announced.status, 0) << announced.err;
  DeviceData data{};
  ASSERT_TRUE(ReadDeviceData(&data));
  EXPECT_STREQ(data.serial_text, "A17");
  const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(std::memcmp(data.mac, mac, 6), 0);
  // The code fills all 16 bytes without a terminator, so the length is given explicitly.
  EXPECT_EQ(std::string(data.serial_code, 16), "1234567890ABCDEF");
  EXPECT_EQ(GetSharedMemAllocSize(kSystemSegmentName), 33);
  EXPECT_EQ(GetSharedMemAllocSize(kDeviceDataSegmentName), 130);

  ToolRun withdrawn = Devsim({"withdraw"});
  ASSERT_EQ(withdrawn.status, 0) << withdrawn.err;
  // Size 0 is how a missing segment shows here.
  EXPECT_EQ(GetSharedMemAllocSize(kSystemSegmentName), 0);
  EXPECT_EQ(GetSharedMemAllocSize(kDeviceDataSegmentName), 0);
  EXPECT_EQ(Devsim({"withdraw"}).status, 0) << "withdrawing nothing is fine";
}

TEST_F(DevsimTest, MarkersAndSizesCanBeLeftOutToPlayAnUnreadyDevice) {
  ASSERT_EQ(Devsim(With({"announce"}, With(kDevice, {"--no-device-marker", "--system-size", "32"}))).status, 0);
  DeviceData data{};
  // The read fails but still fills data, which the next check relies on.
  EXPECT_FALSE(ReadDeviceData(&data));
  EXPECT_STREQ(data.serial_text, "A17") << "the block is there, only the marker is missing";
  EXPECT_EQ(GetSharedMemAllocSize(kSystemSegmentName), 32);

  // The marker is not left out this time, and the size is one byte short of the usual 130, so the
  // refusal comes from the size.
  ASSERT_EQ(Devsim(With({"announce"}, With(kDevice, {"--device-size", "129"}))).status, 0);
  EXPECT_FALSE(ReadDeviceData(&data));
  EXPECT_EQ(GetSharedMemAllocSize(kDeviceDataSegmentName), 129);
}

TEST_F(DevsimTest, HelpAndBadInput) {
  ToolRun help = Devsim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("announce"), std::string::npos);
  // message is a fragment expected in the tool's standard error, usually the name of the option or
  // command at fault.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case breaks one rule: no command, an unknown one, a MAC of five bytes, a five-character
  // serial code, a serial text of 31 characters, a negative size, an unknown option, or an extra
  // argument to withdraw.
  const Case cases[] = {
      {{}, "usage"},
      {{"fly"}, "unknown command 'fly'"},
      {With({"announce"}, {"--mac", "0A:1B:2C:3D:4E", "--serial-code", "1234567890ABCDEF"}), "--mac"},
      {With({"announce"}, {"--mac", "0A:1B:2C:3D:4E:5F", "--serial-code", "SHORT"}), "--serial-code"},
      {With({"announce"}, {"--serial-text", std::string(31, 's'), "--mac", "0A:1B:2C:3D:4E:5F", "--serial-code",
                           "1234567890ABCDEF"}),
       "--serial-text"},
      {With({"announce"}, With(kDevice, {"--device-size", "-1"})), "--device-size"},
      {With({"announce"}, With(kDevice, {"--colour"})), "--colour"},
      {{"withdraw", "now"}, "withdraw"},
  };
  for (const Case& c : cases) {
    ToolRun run = Devsim(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Checked after all the cases, so it would also reveal a segment left by an earlier one.
  EXPECT_EQ(GetSharedMemAllocSize(kDeviceDataSegmentName), 0) << "a refused call announces nothing";
}

}  // namespace
