// deploy/updater.service and deploy/updater-secrets.service as systemd reads
// them. Neither is installed on a build machine, so copies whose ExecStart
// names the built updater and the checkout's account script are checked,
// side by side (the service requires the first-boot unit); nothing else of
// the units changes.

#include <gtest/gtest.h>

#include <string>

#include "deploy_support.h"
#include "support/file_contents.h"

namespace {

using namespace deploy_test;

// Copies deploy/<name> into folder with its device command line replaced.
void CopyUnit(const std::string& folder, const std::string& name, const std::string& device_command,
              const std::string& local_command) {
  std::string unit = ReadText(std::string(UPDATER_SOURCE_DIR) + "/deploy/" + name);
  const size_t at = unit.find(device_command);
  ASSERT_NE(at, std::string::npos) << name << " has " << device_command;
  unit.replace(at, device_command.size(), local_command);
  WriteText(folder + "/" + name, unit);
}

TEST(ServiceUnit, BothUnitsPassSystemdAnalyzeVerifyWithoutAWord) {
  const std::string analyze = FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze not found (Debian package systemd)";
  OpenFolder folder;
  ASSERT_TRUE(folder.Ok());
  CopyUnit(folder.path(), "updater.service", "ExecStart=/usr/bin/updater\n",
           "ExecStart=" + std::string(UPDATER_BINARY_DIR) + "/src/updater\n");
  CopyUnit(folder.path(), "updater-secrets.service", "ExecStart=/usr/libexec/updater/accounts.sh ",
           "ExecStart=" + std::string(UPDATER_SOURCE_DIR) + "/deploy/accounts.sh ");
  // Unknown or misspelt settings are warnings only: the units must pass
  // without any; a missing unit that one requires is an error.
  for (const char* name : {"updater.service", "updater-secrets.service"}) {
    const Finished verify = RunToEnd(analyze, {"verify", folder.path() + "/" + name});
    EXPECT_EQ(verify.exit_code, 0) << name << ": " << verify.err;
    EXPECT_EQ(verify.out + verify.err, "") << name;
  }
}

}  // namespace
