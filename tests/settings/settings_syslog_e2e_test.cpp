// The real updater process loads an old stored settings record, migrates it
// in memory only, and forwards its log lines to the syslog server that the
// record's syslog block names.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device_paths.h"
#include "platform/file_storage.h"
#include "settings/settings_record.h"
#include "settings/versions/initial_record.h"
#include "support/file_contents.h"
#include "support/listeners.h"
#include "support/process.h"
#include "support/shm_announcement.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::seconds;

const std::string kUpdater = std::string(UPDATER_BINARY_DIR) + "/src/updater";

// A record of the oldest layout, whose syslog block (server text[96] at 9636,
// protocol text[4] at 9732) the up steps carry into the current layout.
std::vector<uint8_t> OldestRecordNaming(const std::string& server, const char* protocol) {
  std::vector<uint8_t> record(settings::kInitialRecordSize, 0);
  settings::RunConversion(&settings::kInitialFill, record.data(), nullptr);
  std::memcpy(&record[9636], server.c_str(), server.size() + 1);
  std::memcpy(&record[9732], protocol, std::strlen(protocol) + 1);
  return record;
}

class StoredRecordOnDevice {
 public:
  explicit StoredRecordOnDevice(const std::vector<uint8_t>& record) {
    std::error_code ignored;
    std::filesystem::remove(File(), ignored);
    ok_ = StoreToFileStorage(0x4167, settings::kSettingsStorageName, record.data(),
                             static_cast<uint32_t>(record.size()), 0) != 0;
  }
  ~StoredRecordOnDevice() {
    std::error_code ignored;
    std::filesystem::remove(File(), ignored);
  }
  bool ok() const { return ok_; }
  static std::string File() {
    return StorageFilePath(device_paths::kStorageDir, settings::kSettingsStorageName);
  }

 private:
  bool ok_ = false;
};

TEST(SettingsSyslogEndToEnd, StoredSyslogBlockReceivesTheServiceLines) {
  UdpCapture server;
  ASSERT_TRUE(server.ok());
  StoredRecordOnDevice stored(
      OldestRecordNaming("127.0.0.1:" + std::to_string(server.port()), "udp"));
  ASSERT_TRUE(stored.ok());
  const std::vector<uint8_t> file_before = ReadBytes(StoredRecordOnDevice::File());

  ShmAnnouncement announcement;
  ASSERT_TRUE(announcement.AnnounceSystem());
  ASSERT_TRUE(announcement.AnnounceDeviceData(
      MakeDeviceData("SN0042", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, "ABCDEFGHIJKLMNOP")));

  ChildProcess updater;
  ASSERT_TRUE(updater.Start(kUpdater));
  EXPECT_TRUE(updater.WaitForText(
      ChildProcess::Stream::kStderr,
      "Successfully migrated 'KorvaneV1.cfg' from v00004167 to v10241122", seconds(30)))
      << updater.Stderr();
  // No broker runs here: the connection's retries log lines that must arrive.
  ASSERT_TRUE(server.WaitFor(1, seconds(30))) << updater.Stderr();
  ASSERT_TRUE(updater.Signal(SIGTERM));
  ASSERT_TRUE(updater.WaitForExit(seconds(10)));
  EXPECT_EQ(0, updater.ExitCode());

  const std::vector<std::string> lines = server.Received();
  ASSERT_FALSE(lines.empty());
  bool reconnect_seen = false;
  for (const std::string& line : lines) {
    EXPECT_EQ('<', line[0]) << line;
    reconnect_seen = reconnect_seen || line.find("Reconnect to mqtt") != std::string::npos;
    // Lines of the load come before the remote configuration exists.
    EXPECT_EQ(std::string::npos, line.find("Successfully migrated")) << line;
    EXPECT_EQ(std::string::npos, line.find("[I] ")) << "the remote line carries no tag";
  }
  EXPECT_TRUE(reconnect_seen);
  EXPECT_EQ(file_before, ReadBytes(StoredRecordOnDevice::File()))
      << "the read-only service wrote the record back";
}

}  // namespace
