// settings-tool as its users run it: the fixed forms, the version spellings,
// the exit statuses, what `show`, `diff` and `load` tell about a record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "toolkit/engine_log_echo.h"

namespace {

const std::string kTool = std::string(UPDATER_BINARY_DIR) + "/tools/settings-tool";

class SettingsToolTest : public ::testing::Test {
 protected:
  // The storage folder exists, as on the device: store creates none.
  SettingsToolTest() { std::filesystem::create_directory(dir_.File("storage")); }
  // Runs the tool in the temporary directory; its standard error is kept.
  int Run(const std::string& arguments) {
    std::string command = "cd '" + dir_.path() + "' && '" + kTool + "' " + arguments +
                          " >stdout.txt 2>stderr.txt";
    int status = std::system(command.c_str());
    out_ = Text("stdout.txt");
    err_ = Text("stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Text(const std::string& name) { return ReadText(dir_.File(name)); }
  std::vector<uint8_t> Bytes(const std::string& name) { return ReadBytes(dir_.File(name)); }

  TempDir dir_;
  std::string out_, err_;
};

std::vector<uint8_t> Fresh(uint32_t version) {
  std::vector<uint8_t> record(settings::FindSettingsEntry(version)->size);
  settings::CopyTarget target{record.data(), record.size()};
  settings::DataMigrations::Migrate(0, version, settings::SettingsMigrations(), nullptr, 0,
                                    &target, &settings::CopyRecord);
  return record;
}

TEST_F(SettingsToolTest, FreshAcceptsEveryVersionSpelling) {
  for (const char* spelling : {"v10241122", "0x10241122", "10241122", "V10241122"}) {
    SCOPED_TRACE(spelling);
    ASSERT_EQ(0, Run(std::string("fresh ") + spelling + " out.bin")) << err_;
    EXPECT_EQ(Fresh(0x10241122), Bytes("out.bin"));
  }
  ASSERT_EQ(0, Run("fresh v4167 old.bin")) << err_;
  EXPECT_EQ(16372u, Bytes("old.bin").size());
  EXPECT_EQ(Fresh(0x4167), Bytes("old.bin"));
}

TEST_F(SettingsToolTest, ConvertWalksUpAndDownLikeTheEngine) {
  ASSERT_EQ(0, Run("fresh v00004167 old.bin")) << err_;
  ASSERT_EQ(0, Run("convert v00004167 v10241122 old.bin new.bin")) << err_;
  EXPECT_EQ(Fresh(0x10241122), Bytes("new.bin"));
  ASSERT_EQ(0, Run("convert 10241122 0x10240514 new.bin down.bin")) << err_;
  EXPECT_EQ(15580u, Bytes("down.bin").size());
  ASSERT_EQ(0, Run("convert v10241122 v10241122 new.bin same.bin")) << err_;
  EXPECT_EQ(Bytes("new.bin"), Bytes("same.bin"));
}

TEST_F(SettingsToolTest, StoreInfoShowAndLoad) {
  ASSERT_EQ(0, Run("fresh v4167 old.bin")) << err_;
  ASSERT_EQ(0, Run("store v4167 old.bin storage")) << err_;
  ASSERT_EQ(0, Run("info storage/KorvaneV1.cfg")) << err_;
  EXPECT_NE(std::string::npos, out_.find("v00004167")) << out_;
  EXPECT_NE(std::string::npos, out_.find("ok")) << out_;
  ASSERT_EQ(0, Run("load storage loaded.bin")) << err_;
  EXPECT_NE(std::string::npos,
            err_.find("Successfully migrated 'KorvaneV1.cfg' from v00004167 to v10241122"))
      << err_;
  EXPECT_EQ(Fresh(0x10241122), Bytes("loaded.bin"));
  ASSERT_EQ(0, Run("show loaded.bin")) << err_;
  EXPECT_NE(std::string::npos, out_.find("syslog protocol    \"udp\"")) << out_;
  EXPECT_NE(std::string::npos, out_.find("syslog level       7")) << out_;
}

// The fixed forms keep 2 for bad input; every other command says 1 for a
// failure and 2 for a wrong call.
TEST_F(SettingsToolTest, BadInputExitsWithItsStatus) {
  ASSERT_EQ(0, Run("fresh v4167 old.bin")) << err_;
  ASSERT_EQ(0, Run("store v4167 old.bin storage")) << err_;
  std::vector<uint8_t> damaged = Bytes("storage/KorvaneV1.cfg");
  damaged[100] ^= 1;
  WriteBytes(dir_.File("damaged.cfg"), damaged);
  struct Case {
    const char* arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"convert v4167 v10241122 missing.bin out.bin", 2, "cannot read missing.bin"},
      {"convert v10241122 v4167 old.bin out.bin", 2, "old.bin is 16372 bytes"},
      {"convert v4168 v10241122 old.bin out.bin", 2, "unknown version v00004168"},
      {"fresh v0 out.bin", 2, "unknown version v00000000"},
      {"fresh vXYZ out.bin", 2, "not a version"},
      {"fresh 123456789 out.bin", 2, "not a version"},
      {"store v10241122 old.bin storage", 1, "a record of v10241122 is 19096"},
      {"store v4168 old.bin storage", 2, "unknown version v00004168"},
      {"info damaged.cfg", 1, ""},
      {"info missing.cfg", 1, "cannot read missing.cfg: No such file or directory"},
      {"info storage", 1, "cannot read storage: Is a directory"},
      {"store v4167 old.bin no-such-folder", 1,
       "cannot store into no-such-folder: No such file or directory (store creates no folder)"},
      {"store v4167 old.bin old.bin", 1, "cannot store into old.bin: it is not a folder"},
      {"load old.bin out.bin", 1, "cannot load from old.bin: it is not a folder"},
      {"show damaged.cfg", 1, "damaged.cfg is a damaged storage file: its checksum does not match"},
      {"show missing.bin", 1, "cannot read missing.bin"},
      {"diff old.bin missing.bin", 1, "cannot read missing.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(c.status, Run(c.arguments));
    EXPECT_NE(std::string::npos, err_.find(c.message)) << err_;
  }
  EXPECT_NE(std::string::npos, (Run("info damaged.cfg"), out_).find("BAD")) << out_;
}

TEST_F(SettingsToolTest, HelpAndUsage) {
  EXPECT_EQ(0, Run("--help"));
  EXPECT_NE(std::string::npos, out_.find("fresh VERSION OUT"));
  EXPECT_NE(std::string::npos, out_.find("convert FROM TO IN OUT"));
  EXPECT_EQ(2, Run(""));
  EXPECT_EQ(1, Run("fresh v4167"));
  EXPECT_NE(std::string::npos, err_.find("wrong arguments"));
  EXPECT_EQ(2, Run("frobnicate"));
  EXPECT_EQ(2, Run("show old.bin --fresh v4167")) << "a file or a fresh record, not both";
}

// A raw record of an older version shows in the current layout, and says
// that it was converted; its version comes from its size or from --as.
TEST_F(SettingsToolTest, ShowConvertsARawRecordOfAnyVersion) {
  std::vector<uint8_t> old_record = Fresh(0x4167);
  const std::string server = "logs.example.net:514";
  std::copy(server.begin(), server.end(), old_record.begin() + 9636);  // the syslog server of v00004167
  WriteBytes(dir_.File("old.bin"), old_record);
  ASSERT_EQ(0, Run("show old.bin")) << err_;
  EXPECT_NE(std::string::npos, out_.find("version            v00004167")) << out_;
  EXPECT_NE(std::string::npos, out_.find("its version told by its size")) << out_;
  EXPECT_NE(std::string::npos, out_.find("shown as           v10241122")) << out_;
  EXPECT_NE(std::string::npos, out_.find("syslog server      \"logs.example.net:514\"")) << out_;
  EXPECT_NE(std::string::npos, err_.find("converted v00004167 to v10241122")) << err_;

  // Three versions share 14540 bytes: the tool asks instead of guessing.
  WriteBytes(dir_.File("shared.bin"), Fresh(0x417E));
  EXPECT_EQ(2, Run("show shared.bin"));
  EXPECT_NE(std::string::npos, err_.find("v0000417D, v0000417E, v0000417F")) << err_;
  ASSERT_EQ(0, Run("show --as v417E shared.bin")) << err_;
  EXPECT_NE(std::string::npos, out_.find("syslog protocol    \"udp\"")) << out_;
  EXPECT_EQ(1, Run("show --as v10241122 shared.bin"));
  EXPECT_NE(std::string::npos, err_.find("a record of v10241122 is 19096")) << err_;
}

// Two records of one version differ in named fields and in bytes without a
// name; each change is listed by offset, width and both values.
TEST_F(SettingsToolTest, DiffListsChangedFieldsByOffsetWidthAndValue) {
  std::vector<uint8_t> a = Fresh(0x10241122), b = a;
  const std::string server = "192.0.2.7:514";
  std::copy(server.begin(), server.end(), b.begin() + settings::kSyslogServerOffset);
  b[settings::kSyslogLevelOffset] = 3;
  b[1026] = 9;             // a uint16 whose role has no name
  b[15758 + 2 * 5] = 77;   // numbering table entry 5
  WriteBytes(dir_.File("a.bin"), a);
  WriteBytes(dir_.File("b.bin"), b);
  ASSERT_EQ(0, Run("diff a.bin b.bin")) << err_;
  for (const char* line : {"  1026     1  -                          05 -> 09\n",
                           " 12444   256  syslog server              \"\" -> \"192.0.2.7:514\"\n",
                           " 12704     1  syslog level               7 -> 3\n",
                           " 15768     2  numbering table[5]         50 -> 77\n", "4 differences\n"}) {
    EXPECT_NE(std::string::npos, out_.find(line)) << line << "\n" << out_;
  }
  EXPECT_NE(std::string::npos, out_.find("compared as        v10241122\n")) << out_;

  // A stored file against a version: both in the current layout.
  ASSERT_EQ(0, Run("store v10241122 b.bin storage")) << err_;
  ASSERT_EQ(0, Run("diff v4167 storage/KorvaneV1.cfg")) << err_;
  EXPECT_NE(std::string::npos, out_.find("a                  fresh record, v00004167")) << out_;
  EXPECT_NE(std::string::npos, out_.find("compared as        v10241122 (converted to the current layout)")) << out_;
  EXPECT_NE(std::string::npos, out_.find("syslog level               7 -> 3")) << out_;
  ASSERT_EQ(0, Run("diff a.bin v10241122")) << err_;
  EXPECT_NE(std::string::npos, out_.find("identical")) << out_;
}

// The service reads nothing from a damaged file and rebuilds the defaults:
// `load` says the file is damaged rather than only "migrated from v00000000",
// and fails, while OUT still gets what the service would load.
TEST_F(SettingsToolTest, LoadReportsADamagedStoredFileAsDamaged) {
  ASSERT_EQ(0, Run("fresh v4167 old.bin")) << err_;
  ASSERT_EQ(0, Run("store v4167 old.bin storage")) << err_;
  std::vector<uint8_t> stored = Bytes("storage/KorvaneV1.cfg");
  stored[100] ^= 1;
  WriteBytes(dir_.File("storage/KorvaneV1.cfg"), stored);
  EXPECT_EQ(1, Run("load storage loaded.bin"));
  EXPECT_NE(std::string::npos, err_.find("KorvaneV1.cfg is damaged (its checksum does not match)")) << err_;
  EXPECT_NE(std::string::npos, err_.find("result 1 (rebuilt from the initial defaults: the stored file is damaged)"))
      << err_;
  EXPECT_EQ(Fresh(0x10241122), Bytes("loaded.bin"));
}

// Three v00004167 records in one stored blob are more than any record: the
// service takes that as damage and rebuilds, and so the tool says.
TEST_F(SettingsToolTest, SeveralStoredRecordsAreDamage) {
  std::vector<uint8_t> blob;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> record = Fresh(0x4167);
    blob.insert(blob.end(), record.begin(), record.end());
  }
  WriteBytes(dir_.File("three.bin"), blob);
  ASSERT_EQ(0, Run("store --unchecked v4167 three.bin storage")) << err_;
  EXPECT_EQ(1, Run("load storage loaded.bin"));
  EXPECT_NE(std::string::npos, err_.find("KorvaneV1.cfg is damaged (its size is larger than any record)")) << err_;
  EXPECT_NE(std::string::npos,
            err_.find("  [3] DataMigrations. stored size 49116 is larger than any record\n"
                      "  [2] Successfully migrated 'KorvaneV1.cfg' from v00000000 to v10241122\n"))
      << err_;
  EXPECT_EQ(Fresh(0x10241122), Bytes("loaded.bin"));
}

// A run of identical engine lines is shown once with its count.
TEST(EngineLogEchoTest, ARunOfIdenticalLinesIsShownOnce) {
  TempDir dir;
  const std::string file = dir.File("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int capture = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(capture, 0);
  dup2(capture, STDERR_FILENO);
  close(capture);
  {
    EngineLogEcho echo;
    for (int i = 0; i < 3; ++i) LogMessage(kLogError, "Correction_Settings_V00004194 already filled!!!");
    LogMessage(kLogCritical, "Successfully migrated");
    LogMessage(kLogCritical, "Successfully migrated");
    LogMessage(kLogError, "Correction_Settings_V00004194 already filled!!!");
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(ReadText(file),
            "  [3] Correction_Settings_V00004194 already filled!!! (repeated 3 times)\n"
            "  [2] Successfully migrated (repeated 2 times)\n"
            "  [3] Correction_Settings_V00004194 already filled!!!\n");
}

}  // namespace
