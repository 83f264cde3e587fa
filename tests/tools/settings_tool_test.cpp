// settings-tool as its users run it: the fixed forms, the version spellings,
// and exit status 2 for wrong sizes, unknown versions and unreadable files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

const std::string kTool = std::string(UPDATER_BINARY_DIR) + "/tools/settings-tool";

class SettingsToolTest : public ::testing::Test {
 protected:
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

TEST_F(SettingsToolTest, BadInputExitsWithStatusTwo) {
  ASSERT_EQ(0, Run("fresh v4167 old.bin")) << err_;
  ASSERT_EQ(0, Run("store v4167 old.bin storage")) << err_;
  std::vector<uint8_t> damaged = Bytes("storage/KorvaneV1.cfg");
  damaged[100] ^= 1;
  WriteBytes(dir_.File("damaged.cfg"), damaged);
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"convert v4167 v10241122 missing.bin out.bin", "cannot read missing.bin"},
      {"convert v10241122 v4167 old.bin out.bin", "old.bin is 16372 bytes"},
      {"convert v4168 v10241122 old.bin out.bin", "unknown version v00004168"},
      {"fresh v0 out.bin", "unknown version v00000000"},
      {"fresh vXYZ out.bin", "not a version"},
      {"fresh 123456789 out.bin", "not a version"},
      {"store v10241122 old.bin storage", "a record of v10241122 is 19096"},
      {"info damaged.cfg", ""},
      {"info missing.cfg", "cannot read missing.cfg"},
      {"show damaged.cfg", "not an intact storage file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(2, Run(c.arguments));
    EXPECT_NE(std::string::npos, err_.find(c.message)) << err_;
  }
  EXPECT_NE(std::string::npos, (Run("info damaged.cfg"), out_).find("BAD")) << out_;
}

TEST_F(SettingsToolTest, HelpAndUsage) {
  EXPECT_EQ(0, Run("--help"));
  EXPECT_NE(std::string::npos, out_.find("fresh VERSION OUT"));
  EXPECT_NE(std::string::npos, out_.find("convert FROM TO IN OUT"));
  EXPECT_EQ(1, Run(""));
  EXPECT_EQ(1, Run("fresh v4167"));
  EXPECT_NE(std::string::npos, err_.find("wrong arguments"));
  EXPECT_EQ(1, Run("frobnicate"));
}

}  // namespace
