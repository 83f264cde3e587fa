// deploy/updater.service as systemd reads it. The service is not installed
// on a build machine, so a copy whose ExecStart names the built updater is
// checked; nothing else of the unit changes.

#include <gtest/gtest.h>

#include <string>

#include "deploy_support.h"
#include "support/file_contents.h"

namespace {

using namespace deploy_test;

TEST(ServiceUnit, PassesSystemdAnalyzeVerifyWithoutAWord) {
  const std::string analyze = FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze not found (Debian package systemd)";
  std::string unit = ReadText(std::string(UPDATER_SOURCE_DIR) + "/deploy/updater.service");
  const std::string device_command = "ExecStart=/usr/bin/updater\n";
  const size_t at = unit.find(device_command);
  ASSERT_NE(at, std::string::npos) << "the unit starts /usr/bin/updater";
  unit.replace(at, device_command.size(), "ExecStart=" + std::string(UPDATER_BINARY_DIR) + "/src/updater\n");

  OpenFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string copy = folder.path() + "/updater.service";
  WriteText(copy, unit);
  // Unknown or misspelt settings are warnings only: the unit must pass
  // without any.
  const Finished verify = RunToEnd(analyze, {"verify", copy});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out + verify.err, "");
}

}  // namespace
