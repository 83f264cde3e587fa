// The tools' one command-line convention: --help and --version exit 0, an
// unknown option or a missing argument exits 2, a good call 0 and a failing
// call 1 (settings-tool's fixed forms fresh and convert keep their own 1 and
// 2); the service answers only --version and --help. Options take
// "--opt value" and "--opt=value", and "--" ends them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "build_info.h"
#include "platform/file_storage.h"
#include "settings/settings_record.h"
#include "support/file_contents.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "toolkit/firmware_image.h"

namespace {

// The tests here start the built programs as child processes and compare exit status and output
// with a table of calls. SetUp writes good, refused and damaged inputs into a temporary folder,
// InFolder puts that folder's path into the arguments, and RunTool starts the program and collects
// its status and both streams. One devsim row also needs a directory under /dev/shm, made just
// before its run and removed right after it. A separate test compares the version line of four
// programs with the build description.
struct ToolRun {
  int status;
  std::string out, err;
};

// The service is built under src and the command-line tools under tools, so only the name
// "updater" takes the other branch.
std::string Program(const std::string& tool) {
  return std::string(UPDATER_BINARY_DIR) + (tool == "updater" ? "/src/" : "/tools/") + tool;
}

// A program that cannot be started gives status -1, which matches no expected status, so the
// caller's comparison fails with "could not start" as its message. The wait for the end of output
// comes before the streams are read, since the last text may arrive after the exit.
ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args) {
  ChildProcess child;
  if (!child.Start(Program(tool), args)) return {-1, "", "could not start"};
  EXPECT_TRUE(child.WaitForExit(std::chrono::seconds(60)));
  child.WaitForOutputEnd(std::chrono::seconds(5));
  return {child.ExitCode(), child.Stdout(), child.Stderr()};
}

// "DIR/" in an argument ("--out=DIR/x" too) stands for the test's folder.
std::vector<std::string> InFolder(std::vector<std::string> args, const std::string& dir) {
  for (std::string& arg : args) {
    // The slash is part of the search but only the three letters are replaced: with the folder
    // /tmp/t, "--out=DIR/built.img" becomes "--out=/tmp/t/built.img". Only the first occurrence in
    // an argument is replaced, and a bare "DIR" without a slash stays as it is.
    const size_t at = arg.find("DIR/");
    if (at != std::string::npos) arg.replace(at, 3, dir);
  }
  return args;
}

class ToolExitCodes : public ::testing::Test {
 protected:
  // Good files are written before their bytes are changed, so each pair differs by one bit:
  // good.img and refused.img, stored.cfg and damaged.cfg.
  void SetUp() override {
    std::vector<uint8_t> image = BuildFirmwareImage(DefaultImageHeader(), std::vector<uint8_t>(1000, 0x5A));
    StampImageChecksum(&image);
    WriteBytes(dir_.File("good.img"), image);
    // The checksum is already stamped, so this bit makes the content disagree with it. The index
    // lies past the 1000 payload bytes and relies on BuildFirmwareImage returning an image of more
    // than 5000 bytes.
    image[5000] ^= 1;
    WriteBytes(dir_.File("refused.img"), image);

    // The content is of no interest to these rows; the size and version are those of the current
    // record, so the stored file passes `info`.
    const std::vector<uint8_t> record(settings::kSettingsRecordSize, 0);
    ASSERT_NE(0, StoreToFileStorageIn(dir_.File("storage"), settings::kSettingsRecordVersion,
                                      settings::kSettingsStorageName, record.data(),
                                      static_cast<uint32_t>(record.size())));
    std::vector<uint8_t> stored = ReadBytes(dir_.File("storage/KorvaneV1.cfg"));
    WriteBytes(dir_.File("stored.cfg"), stored);
    stored.back() ^= 1;
    WriteBytes(dir_.File("damaged.cfg"), stored);
  }
  // Covers a test that ended before its own cleanup. rmdir removes nothing but an empty directory,
  // so it has no effect when the name is free or belongs to a real segment file.
  void TearDown() override { ::rmdir(kBlockedSegment); }

  // A directory where a segment belongs: devsim cannot create the segment
  // (the tests run with a /dev/shm of their own).
  static constexpr const char* kBlockedSegment = "/dev/shm/SystemAvailability";
  TempDir dir_;
};

TEST_F(ToolExitCodes, EveryToolAnswersEachKindOfCallWithItsStatus) {
  struct Case {
    const char* tool;
    // Shown in the failure trace, and for devsim also a switch: the text "failing call" makes the
    // loop block the segment, so renaming it there would let the call succeed.
    const char* kind;
    std::vector<std::string> args;
    int status;
    const char* message;  // in standard error, or in standard output for status 0
  };
  // SetUp runs once for the whole table, so the rows share one folder and see what earlier rows
  // wrote. The "fixed" rows pin the exceptions: `fresh` without its output exits 1 where `info`
  // without a file exits 2, and `convert` with an unreadable input exits 2 where `show` with a
  // damaged file exits 1.
  const Case cases[] = {
      {"devsim", "help", {"--help"}, 0, "announce"},
      {"devsim", "command help", {"announce", "--help"}, 0, "--serial-code"},
      {"devsim", "version", {"--version"}, 0, "devsim "},
      {"devsim", "unknown option", {"announce", "--colour"}, 2, "unknown option '--colour'"},
      {"devsim", "missing argument", {"announce", "--mac"}, 2, "option '--mac' needs a value"},
      {"devsim", "missing argument", {"announce"}, 2, "--mac needs six hex bytes"},
      {"devsim", "no command", {}, 2, "usage"},
      {"devsim", "unknown command", {"fly"}, 2, "unknown command 'fly'"},
      {"devsim", "good call", {"withdraw"}, 0, ""},
      {"devsim", "failing call",
       {"announce", "--serial-text=A17", "--mac=0A:1B:2C:3D:4E:5F", "--serial-code", "1234567890ABCDEF"}, 1,
       "shm_open /SystemAvailability"},

      {"fwimage", "help", {"--help"}, 0, "build"},
      {"fwimage", "command help", {"info", "--help"}, 0, "--json"},
      {"fwimage", "version", {"--version"}, 0, "fwimage "},
      {"fwimage", "unknown option", {"info", "--colour", "DIR/good.img"}, 2, "unknown option '--colour'"},
      {"fwimage", "flag with a value", {"info", "--json=yes", "DIR/good.img"}, 2, "'--json' takes no value"},
      {"fwimage", "missing argument", {"info"}, 2, "wrong arguments"},
      {"fwimage", "missing argument", {"build", "--payload-size", "10"}, 2, "build needs --out FILE"},
      {"fwimage", "good call", {"info", "--", "DIR/good.img"}, 0, "takes the image"},
      {"fwimage", "good call", {"build", "--payload-size=10", "--out=DIR/built.img"}, 0, ""},
      {"fwimage", "failing call", {"info", "DIR/refused.img"}, 1, ""},
      {"fwimage", "failing call", {"info", "DIR/missing.img"}, 1, "cannot read"},

      {"settings-tool", "help", {"--help"}, 0, "convert FROM TO IN OUT"},
      {"settings-tool", "command help", {"help", "diff"}, 0, "offset, width and value"},
      {"settings-tool", "version", {"--version"}, 0, "settings-tool "},
      {"settings-tool", "unknown option", {"info", "--colour", "DIR/stored.cfg"}, 2, "unknown option '--colour'"},
      {"settings-tool", "missing argument", {"info"}, 2, "wrong arguments"},
      {"settings-tool", "missing argument", {"show", "--fresh"}, 2, "needs a value"},
      {"settings-tool", "no command", {}, 2, "usage"},
      {"settings-tool", "unknown command", {"frobnicate"}, 2, "unknown command"},
      {"settings-tool", "unknown version", {"show", "--fresh", "v4168"}, 2, "unknown version v00004168"},
      {"settings-tool", "good call", {"info", "--", "DIR/stored.cfg"}, 0, "ok"},
      {"settings-tool", "good call", {"versions"}, 0, "v10241122"},
      {"settings-tool", "failing call", {"info", "DIR/damaged.cfg"}, 1, ""},
      {"settings-tool", "failing call", {"show", "DIR/damaged.cfg"}, 1, "damaged storage file"},
      {"settings-tool", "failing call", {"store", "v10241122", "DIR/good.img", "DIR/storage"}, 1, "a record of"},
      // The fixed forms keep theirs.
      {"settings-tool", "fixed: help", {"fresh", "--help"}, 0, "fresh VERSION OUT"},
      {"settings-tool", "fixed: missing argument", {"fresh", "v4167"}, 1, "wrong arguments"},
      {"settings-tool", "fixed: unknown option", {"fresh", "--colour", "v4167", "DIR/x"}, 1, "unknown option"},
      {"settings-tool", "fixed: good call", {"fresh", "v4167", "DIR/fresh.bin"}, 0, ""},
      {"settings-tool", "fixed: bad input", {"convert", "v4167", "v10241122", "DIR/missing", "DIR/x"}, 2,
       "cannot read"},
      {"settings-tool", "fixed: failed write", {"fresh", "v4167", "DIR/no/such/folder"}, 1, "cannot write"},

      {"updater", "help", {"--help"}, 0, "takes no arguments"},
      {"updater", "version", {"--version"}, 0, "updater "},
      {"updater", "unknown option", {"--colour"}, 2, "takes no arguments"},
      {"updater", "an argument too many", {"--version", "now"}, 2, "got 'now'"},
  };
  for (const Case& c : cases) {
    // The trace keeps "DIR/" unreplaced, so a failing row reads as it does in the table.
    std::string call = c.tool;
    for (const std::string& arg : c.args) call += " " + arg;
    SCOPED_TRACE(std::string(c.kind) + ": " + call);
    // Blocking is limited to this one row; the earlier `withdraw` row has to run without a
    // directory in the segment's place.
    const bool blocked = std::string(c.tool) == "devsim" && std::string(c.kind) == "failing call";
    if (blocked) {
      // mkdir fails when the name is already taken, by a segment or by a leftover directory, and
      // the test then stops before it runs the tool against something it did not create.
      ASSERT_EQ(0, ::mkdir(kBlockedSegment, 0700)) << "the segment is in use";
    }
    const ToolRun run = RunTool(c.tool, InFolder(c.args, dir_.path()));
    // Removed before the checks, so that a failed expectation cannot leave the directory to later
    // rows.
    if (blocked) ::rmdir(kBlockedSegment);
    EXPECT_EQ(c.status, run.status) << run.err;
    const std::string& where = c.status == 0 ? run.out : run.err;
    // An empty message is found in any text, so rows with "" check the status alone.
    EXPECT_NE(std::string::npos, where.find(c.message)) << where;
    // This holds for the fixed forms too: `convert` with a missing input exits 2 and must leave
    // standard output empty.
    if (c.status == 2) {
      EXPECT_EQ("", run.out) << "bad usage prints no result";
    }
  }
}

// The whole output is compared, not searched, so an extra line or a missing line end fails. No
// input files are needed, hence no fixture.
TEST(ToolVersion, EveryToolPrintsItsNameAndTheBuild) {
  for (const char* tool : {"devsim", "fwimage", "settings-tool", "updater"}) {
    SCOPED_TRACE(tool);
    const ToolRun run = RunTool(tool, {"--version"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(std::string(tool) + " " + build_info::kDescription + "\n", run.out);
    EXPECT_EQ("", run.err);
  }
  // A command's own --version: the image's version in fwimage build, the
  // tool's anywhere else.
  EXPECT_EQ("settings-tool " + std::string(build_info::kDescription) + "\n",
            RunTool("settings-tool", {"versions", "--version"}).out);
}

}  // namespace
