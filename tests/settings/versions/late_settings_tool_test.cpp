// settings-tool over the later versions: `fresh` builds each of them, and
// `convert` walks a record that is not the default between each of them and
// the current version, both ways, as the engine does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "late_steps_util.h"
#include "settings/data_migrations.h"
#include "settings/migration_result_print.h"
#include "settings/settings_migrations.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

using late_test::Record;

const std::string kTool = std::string(UPDATER_BINARY_DIR) + "/tools/settings-tool";

Record Migrated(uint32_t from, uint32_t to, const Record& stored) {
  Record record(settings::FindSettingsEntry(to)->size, 0);
  settings::CopyTarget target{record.data(), record.size()};
  EXPECT_EQ(settings::DataMigrations::Migrate(from, to, settings::SettingsMigrations(),
                                              stored.empty() ? nullptr : stored.data(), stored.size(), &target,
                                              settings::CopyRecord),
            settings::MigrationResult::kConverted);
  return record;
}

class LateSettingsTool : public ::testing::Test {
 protected:
  int Run(const std::string& arguments) {
    std::string command = "cd '" + dir_.path() + "' && '" + kTool + "' " + arguments + " >/dev/null 2>stderr.txt";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Record Read(const std::string& name) { return ReadBytes(dir_.File(name)); }
  void Write(const std::string& name, const Record& record) { WriteBytes(dir_.File(name), record); }
  std::string Errors() {
    Record text = Read("stderr.txt");
    return std::string(text.begin(), text.end());
  }
  TempDir dir_;
};

TEST_F(LateSettingsTool, FreshAndConvertCoverEveryLaterVersion) {
  // The current record with texts of its own in fields that every version carries.
  Record current = Migrated(0, 0x10241122, {});
  late_test::PutText(current, 12444, "192.0.2.7:514");
  late_test::PutText(current, 10844, "a text of the user");
  late_test::PutText(current, 15570, "\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C");
  Write("current.bin", current);

  settings::History history = settings::LateHistory();
  for (size_t i = 0; i <= history.count; ++i) {
    const uint32_t version = i == 0 ? 0x419D : history.steps[i - 1].version;
    char name[16];
    std::snprintf(name, sizeof name, "v%08X", version);
    SCOPED_TRACE(name);

    ASSERT_EQ(Run(std::string("fresh ") + name + " fresh.bin"), 0) << Errors();
    EXPECT_EQ(Read("fresh.bin"), Migrated(0, version, {}));

    ASSERT_EQ(Run(std::string("convert v10241122 ") + name + " current.bin older.bin"), 0) << Errors();
    Record older = Read("older.bin");
    EXPECT_EQ(older, version == 0x10241122 ? current : Migrated(0x10241122, version, current));
    ASSERT_EQ(Run(std::string("convert ") + name + " v10241122 older.bin again.bin"), 0) << Errors();
    Record again = Read("again.bin");
    EXPECT_EQ(again, version == 0x10241122 ? current : Migrated(version, 0x10241122, older));
    EXPECT_EQ(late_test::GetText(again, 12444, 256), "192.0.2.7:514");
    EXPECT_EQ(late_test::GetText(again, 10844, 256), "a text of the user");
  }
}

}  // namespace
