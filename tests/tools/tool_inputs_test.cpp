// The tools given a directory where a file belongs: each says so and exits
// with its failure status instead of aborting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Each row runs a real program with the path of an existing directory as its input or output file.
// The loop puts that path into both the arguments and the expected message, then requires a normal
// exit, the given status and the message on standard error. The statuses follow the tools'
// convention, where `convert` answers 2 and the other calls here answer 1.
struct InputCase {
  const char* tool;
  std::vector<std::string> args;  // "DIR" stands for the directory
  int status;
  std::string message;  // in standard error, "DIR" as above
};

std::string WithDirectory(std::string text, const std::string& dir) {
  // The search goes on behind the inserted path, not at its start. Otherwise a temporary path that
  // itself contains "DIR" would be replaced again and again without end.
  for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir.size()))
    text.replace(at, 3, dir);
  return text;
}

TEST(ToolInputs, ADirectoryIsRefusedWithItsReason) {
  TempDir temp;
  const std::string dir = temp.File("folder");
  ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
  const InputCase cases[] = {
      {"fwimage", {"build", "--payload", "DIR", "--out", "out.img"}, 1,
       "cannot read payload 'DIR': Is a directory"},
      {"fwimage", {"build", "--payload-size", "10", "--out", "DIR"}, 1, "cannot write 'DIR': Is a directory"},
      {"fwimage", {"info", "DIR"}, 1, "cannot read 'DIR': Is a directory"},
      {"fwpush", {"DIR"}, 1, "cannot read 'DIR': Is a directory"},
      {"settings-tool", {"convert", "v4167", "v10241122", "DIR", "out.bin"}, 2, "cannot read DIR: Is a directory"},
      {"settings-tool", {"store", "v4167", "DIR", "storage"}, 1, "cannot read DIR: Is a directory"},
      {"settings-tool", {"show", "DIR"}, 1, "cannot read DIR: Is a directory"},
      {"settings-tool", {"diff", "DIR", "v4167"}, 1, "cannot read DIR: Is a directory"},
      {"settings-tool", {"info", "DIR"}, 1, "cannot read DIR: Is a directory"},
      {"settings-tool", {"fresh", "v4167", "DIR"}, 1, "cannot write DIR"},
  };
  for (const InputCase& c : cases) {
    std::vector<std::string> args;
    std::string command = c.tool;
    for (const std::string& arg : c.args) {
      args.push_back(WithDirectory(arg, dir));
      // The trace keeps the placeholder, so it matches the table row and does not change with the
      // temporary path.
      command += " " + arg;
    }
    SCOPED_TRACE(command);
    ChildProcess tool;
    // Without a started and finished process the checks below would have no result to judge, so
    // these two failures end the test.
    ASSERT_TRUE(tool.Start(std::string(UPDATER_BINARY_DIR) + "/tools/" + c.tool, args));
    ASSERT_TRUE(tool.WaitForExit(std::chrono::seconds(60)));
    tool.WaitForOutputEnd(std::chrono::seconds(5));
    // Zero means that no signal ended the tool. An uncaught exception would abort it and show
    // SIGABRT here, a clearer report than a wrong exit status.
    EXPECT_EQ(0, tool.TermSignal());
    EXPECT_EQ(c.status, tool.ExitCode());
    EXPECT_NE(std::string::npos, tool.Stderr().find(WithDirectory(c.message, dir))) << tool.Stderr();
  }
}

}  // namespace
