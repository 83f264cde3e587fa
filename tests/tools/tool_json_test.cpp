// With --json a tool prints exactly one JSON object on standard output for
// every call that gets past its usage check, failed or not, so that a
// pipeline can parse it and gate on its fields as well as on the status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "support/file_contents.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "toolkit/firmware_image.h"

namespace {

using Json = nlohmann::json;

// The tests run fwimage and settings-tool with --json, parse standard output as a single object
// and compare its fields along with the exit status. RunJson does the running and parsing and
// itself reports output that is no object; Fresh builds default records in memory as input. Files
// are written intact first and changed later, so the order of steps inside a test matters. Good,
// refused, missing, ambiguous and damaged inputs are covered.
struct JsonRun {
  int status;
  Json out;  // null when standard output was not one JSON value
  std::string err;
};

JsonRun RunJson(const std::string& tool, const std::vector<std::string>& args) {
  ChildProcess child;
  if (!child.Start(std::string(UPDATER_BINARY_DIR) + "/tools/" + tool, args)) return {-1, nullptr, "not started"};
  EXPECT_TRUE(child.WaitForExit(std::chrono::seconds(60)));
  child.WaitForOutputEnd(std::chrono::seconds(5));
  // Trailing text after the one value fails the parse.
  Json out = Json::parse(child.Stdout(), nullptr, false);
  // The parse runs with exceptions turned off, so bad output arrives as a discarded value and is
  // reported here with its text instead of ending the test by a throw.
  EXPECT_FALSE(out.is_discarded()) << child.Stdout();
  EXPECT_TRUE(out.is_object()) << child.Stdout();
  return {child.ExitCode(), out.is_discarded() ? Json(nullptr) : out, child.Stderr()};
}

// Migrating from version 0 with no source bytes yields the defaults of the wanted version. The
// table supplies the buffer size, 16372 bytes for 0x4167, and its result is used unchecked, so the
// version must be one the table knows; 0x4168, for example, is not.
std::vector<uint8_t> Fresh(uint32_t version) {
  std::vector<uint8_t> record(settings::FindSettingsEntry(version)->size);
  settings::CopyTarget target{record.data(), record.size()};
  settings::DataMigrations::Migrate(0, version, settings::SettingsMigrations(), nullptr, 0, &target,
                                    &settings::CopyRecord);
  return record;
}

TEST(ToolJson, FwimageInfoTellsWhetherTheServiceTakesTheImage) {
  TempDir dir;
  FirmwareHeader header = DefaultImageHeader();
  std::vector<uint8_t> image = BuildFirmwareImage(header, std::vector<uint8_t>(5000, 0x11));
  StampImageChecksum(&image);
  WriteBytes(dir.File("good.img"), image);
  // The image is built and stamped again after this change, so its checksum holds and the magic
  // remains the only reason for refusal. That is why the list below has exactly one entry.
  header.magic = 0x12345678;
  image = BuildFirmwareImage(header, std::vector<uint8_t>(5000, 0x11));
  StampImageChecksum(&image);
  WriteBytes(dir.File("foreign.img"), image);

  const JsonRun good = RunJson("fwimage", {"info", "--json", dir.File("good.img")});
  EXPECT_EQ(0, good.status) << good.err;
  EXPECT_EQ(true, good.out["accepted"]);
  // An accepted image still carries the list, empty, so a reader can go through it without first
  // asking whether it exists.
  EXPECT_EQ(Json::array(), good.out["refusals"]);
  EXPECT_EQ(true, good.out["checksumHolds"]);
  EXPECT_EQ(good.out["imageChecksum"], good.out["computedChecksum"]);
  EXPECT_EQ("1.01.0", good.out["version"]);
  // The size is that of the whole image, not of the 5000 payload bytes.
  EXPECT_EQ(65536, good.out["size"]);
  EXPECT_EQ("v10241122", good.out["recordVersions"]["settings"]);
  EXPECT_EQ("none", good.out["release"]["kind"]);

  // Here --json follows the file name, which shows that options are also taken after an argument.
  const JsonRun foreign = RunJson("fwimage", {"info", dir.File("foreign.img"), "--json"});
  EXPECT_EQ(1, foreign.status);
  EXPECT_EQ(false, foreign.out["accepted"]);
  EXPECT_EQ(Json::array({"bad magic 0x12345678"}), foreign.out["refusals"]);
  EXPECT_EQ(true, foreign.out["checksumHolds"]);

  // A file that cannot be read still gives an object, with the system's reason in "error".
  const JsonRun missing = RunJson("fwimage", {"info", "--json", dir.File("missing.img")});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("No such file or directory", missing.out["error"]);
}

TEST(ToolJson, SettingsToolInfoShowVersionsAndDiff) {
  TempDir dir;
  std::vector<uint8_t> old_record = Fresh(0x4167);
  // 0xFF occurs nowhere in valid UTF-8. It is set before the record is stored, so the file's
  // checksum covers it and `info` still calls the file intact.
  old_record[9636] = 0xFF;  // a syslog server that is not UTF-8
  ASSERT_NE(0, StoreToFileStorageIn(dir.File("storage"), 0x4167, settings::kSettingsStorageName, old_record.data(),
                                    static_cast<uint32_t>(old_record.size())));
  const std::string stored = dir.File("storage/KorvaneV1.cfg");
  std::vector<uint8_t> current = Fresh(0x10241122);
  // The default level is 7, so this byte is the single difference that `diff` has to find further
  // down.
  current[settings::kSyslogLevelOffset] = 2;
  WriteBytes(dir.File("current.bin"), current);

  const JsonRun info = RunJson("settings-tool", {"info", "--json", stored});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_EQ("v00004167", info.out["version"]);
  EXPECT_EQ(16372, info.out["size"]);
  EXPECT_EQ(1, info.out["records"]);
  EXPECT_EQ(true, info.out["intact"]);

  const JsonRun show = RunJson("settings-tool", {"show", "--json", stored});
  EXPECT_EQ(0, show.status) << show.err;
  EXPECT_EQ("storedFile", show.out["source"]);
  EXPECT_EQ("v00004167", show.out["version"]);
  EXPECT_EQ(true, show.out["converted"]);
  EXPECT_EQ("v10241122", show.out["shownAs"]);
  EXPECT_EQ("udp", show.out["fields"]["syslogProtocol"]);
  EXPECT_EQ(7, show.out["fields"]["syslogLevel"]);
  EXPECT_EQ("OX-2050", show.out["fields"]["modelName"]);
  // The three bytes are U+FFFD, the replacement character: the one bad byte becomes one character,
  // and the output stays valid JSON.
  EXPECT_EQ("\xEF\xBF\xBD", show.out["fields"]["syslogServer"]) << "a byte that is not UTF-8 is replaced";

  const JsonRun versions = RunJson("settings-tool", {"versions", "--json"});
  EXPECT_EQ(0, versions.status);
  EXPECT_EQ("v10241122", versions.out["current"]);
  // Stops the test before the first element is read from a list that may be empty. The number has
  // to change with the version table.
  ASSERT_EQ(70u, versions.out["versions"].size());
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. Entries are numbered from 1, while the array index starts at 0.
  EXPECT_EQ((Json{{"entry", 1}, {"version", "v00004167"}, {"size", 16372}, {"stepsInBuild", true}}),
            versions.out["versions"][0]);

  const JsonRun diff = RunJson("settings-tool", {"diff", "--json", "v10241122", dir.File("current.bin")});
  // Differing records still exit 0, so a script must read "identical" to learn the outcome.
  EXPECT_EQ(0, diff.status) << diff.err;
  EXPECT_EQ(false, diff.out["identical"]);
  // Both sides already have the current layout, so nothing is converted before the comparison.
  EXPECT_EQ(false, diff.out["converted"]);
  EXPECT_EQ((Json::array({{{"offset", 12704}, {"width", 1}, {"field", "syslog level"}, {"a", 7}, {"b", 2}}})),
            diff.out["changes"]);

  // A call that names no version where the record needs one still answers
  // with one object.
  WriteBytes(dir.File("ambiguous.bin"), std::vector<uint8_t>(14540, 0));
  // Several versions have records of 14540 bytes, so the size alone does not settle which one this
  // is. The first and last rows leave the version open, and the middle one names a version the
  // table lacks; all three are usage failures with status 2 that still print their object.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } unnamed[] = {
      {{"show", "--json", dir.File("ambiguous.bin")}, "name its version with --as V"},
      {{"show", "--json", "--as", "v4168", dir.File("ambiguous.bin")}, "unknown version v00004168"},
      {{"diff", "--json", dir.File("ambiguous.bin"), "v10241122"}, "name its version with --as V"},
  };
  for (const auto& c : unnamed) {
    const JsonRun run = RunJson("settings-tool", c.args);
    EXPECT_EQ(2, run.status) << run.err;
    // An object without "error" gives an empty string here, so the search fails as an ordinary
    // expectation instead of throwing.
    EXPECT_NE(std::string::npos, run.out.value("error", std::string()).find(c.error)) << run.out;
  }

  // The stored file is overwritten in place, so this part has to stay behind the `info` and `show`
  // calls that need it intact.
  std::vector<uint8_t> damaged = ReadBytes(stored);
  damaged.back() ^= 1;
  WriteBytes(stored, damaged);
  for (const char* command : {"info", "show"}) {
    SCOPED_TRACE(command);
    const JsonRun run = RunJson("settings-tool", {command, "--json", stored});
    EXPECT_EQ(1, run.status);
    // The two commands report the same damage differently: `info` still describes the file and
    // sets its fields to false, while `show` has no record to present and gives an error text.
    if (std::string(command) == "info") {
      EXPECT_EQ(false, run.out["intact"]);
      EXPECT_EQ(false, run.out["checksumMatches"]);
    } else {
      EXPECT_NE(std::string::npos, run.out["error"].get<std::string>().find("damaged")) << run.out;
    }
  }
}

}  // namespace
