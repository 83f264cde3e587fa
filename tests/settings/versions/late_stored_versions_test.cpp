// The real updater loads a stored settings record of every version as its
// current record: each record is the current one, with a syslog server of
// our own, converted down to its version. Its connection to the real broker
// logs "OnConnect", and that line reaching our server proves the syslog block
// came through the conversions up again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "device_paths.h"
#include "late_steps_util.h"
#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/migration_result_print.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "support/broker.h"
#include "support/listeners.h"
#include "support/process.h"
#include "support/shm_announcement.h"

namespace {

using late_test::Record;
using std::chrono::seconds;

Record Migrated(uint32_t from, uint32_t to, const Record& stored) {
  Record record(settings::FindSettingsEntry(to)->size, 0);
  settings::CopyTarget target{record.data(), record.size()};
  settings::MigrationResult result = settings::DataMigrations::Migrate(
      from, to, settings::SettingsMigrations(), stored.empty() ? nullptr : stored.data(),
      stored.size(), &target, settings::CopyRecord);
  EXPECT_EQ(result, settings::MigrationResult::kConverted) << std::hex << from << " to " << to;
  return record;
}

// Removes the stored record again, so that later tests on the simulated device start from nothing.
struct StoredRecordRemover {
  ~StoredRecordRemover() {
    std::remove(StorageFilePath(device_paths::kStorageDir, settings::kSettingsStorageName).c_str());
  }
};

// True once an entry from index `from` on holds the text, within the timeout.
bool ReceivedSince(const UdpCapture& capture, size_t from, const std::string& text, seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (size_t count = from + 1;; ++count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !capture.WaitFor(count, left)) return false;
    if (capture.Received()[count - 1].find(text) != std::string::npos) return true;
  }
}

std::string VersionText(uint32_t version) {
  char text[12];
  std::snprintf(text, sizeof text, "v%08X", version);
  return text;
}

TEST(LateStoredVersions, UpdaterLoadsARecordOfEveryVersion) {
  TestBroker broker;
  ASSERT_TRUE(broker.Ok() && broker.Start());
  UdpCapture syslog;
  ASSERT_TRUE(syslog.ok());
  Record current = Migrated(0, settings::kSettingsRecordVersion, {});
  late_test::PutText(current, settings::kSyslogServerOffset, "127.0.0.1:" + std::to_string(syslog.port()));

  ShmAnnouncement shm;
  ASSERT_TRUE(shm.AnnounceSystem());
  ASSERT_TRUE(shm.AnnounceDeviceData(MakeDeviceData("SIM-0070", {2, 0, 0, 0, 0, 70}, "0123456789ABCDEF")));
  const std::string updater = std::string(UPDATER_BINARY_DIR) + "/src/updater";

  const settings::MigrationTable& table = settings::SettingsMigrations();
  ASSERT_EQ(table.count, 71u);
  StoredRecordRemover remover;
  for (size_t k = 1; k < table.count; ++k) {
    const uint32_t version = table.entries[k].version;
    SCOPED_TRACE(VersionText(version));
    Record stored = version == settings::kSettingsRecordVersion
                        ? current
                        : Migrated(settings::kSettingsRecordVersion, version, current);
    ASSERT_EQ(stored.size(), table.entries[k].size);
    ASSERT_NE(StoreToFileStorageIn(device_paths::kStorageDir, version, settings::kSettingsStorageName,
                                   stored.data(), static_cast<uint32_t>(stored.size())),
              0);

    const size_t received = syslog.Received().size();
    ChildProcess process;
    ASSERT_TRUE(process.Start(updater));
    if (version != settings::kSettingsRecordVersion) {
      const std::string line = "Successfully migrated 'KorvaneV1.cfg' from " + VersionText(version) + " to v10241122";
      ASSERT_TRUE(process.WaitForText(ChildProcess::Stream::kStderr, line, seconds(20))) << process.Stderr();
    }
    ASSERT_TRUE(process.WaitForText(ChildProcess::Stream::kStderr, "OnConnect", seconds(30))) << process.Stderr();
    // The same line forwarded to our server: the syslog block was loaded from the stored record.
    EXPECT_TRUE(ReceivedSince(syslog, received, "OnConnect", seconds(10))) << process.Stderr();
    process.Signal(SIGTERM);
    EXPECT_TRUE(process.WaitForExit(seconds(20)));
    EXPECT_EQ(process.ExitCode(), 0);
    process.WaitForOutputEnd(seconds(5));
    EXPECT_EQ(process.Stderr().find("DataMigrations."), std::string::npos) << process.Stderr();
    if (version == settings::kSettingsRecordVersion) {
      // Taken as it is: no migration, no rebuild.
      EXPECT_EQ(process.Stderr().find("Successfully migrated"), std::string::npos) << process.Stderr();
    }
  }
}

}  // namespace
