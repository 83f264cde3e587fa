// Loading the settings record from a real storage directory: every kind of
// stored file ends as a usable current record, with the engine's messages,
// and read-only storage never touches the file.
#include "settings/settings_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/crc.h"
#include "core/little_endian.h"
#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/migration_result_print.h"
#include "settings/settings_migrations.h"
#include "settings/versions/initial_record.h"
#include "support/file_contents.h"
#include "support/listeners.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace settings {
namespace {

constexpr uint32_t kCurrent = 0x10241122;
constexpr MigrationResult kConverted = MigrationResult::kConverted;
constexpr MigrationResult kNothingToDo = MigrationResult::kNothingToDo;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// The record of a freshly set-up device: initial fill and every up step.
std::vector<uint8_t> FreshRecord() {
  std::vector<uint8_t> record(kSettingsRecordSize, 0);
  CopyTarget target{record.data(), record.size()};
  EXPECT_EQ(kConverted, DataMigrations::Migrate(0, kCurrent, SettingsMigrations(), nullptr, 0,
                                                &target, &CopyRecord));
  return record;
}

bool ChainComplete() {
  const MigrationTable& table = SettingsMigrations();
  for (size_t k = 2; k < table.count; ++k) {
    if (table.entries[k].up == nullptr) return false;
  }
  return true;
}

std::string Success(uint32_t from) {
  char line[128];
  std::snprintf(line, sizeof line, "Successfully migrated 'KorvaneV1.cfg' from v%08X to v%08X",
                from, kCurrent);
  return line;
}

const char* kWrongSize = "DataMigrations. wrong size of stored data";
const char* kMismatch = "DataMigrations. stored data does not match the migration";
const char* kRestart = "DataMigrations. Restart from initial";
std::string LargerThanAnyRecord(uint32_t size) {
  return "DataMigrations. stored size " + std::to_string(size) + " is larger than any record";
}

// The engine's own lines; conversions of the chain may log lines of their own.
LogLines EngineLines(const LogLines& lines) {
  LogLines engine;
  for (const auto& line : lines) {
    if (line.text.rfind("DataMigrations.", 0) == 0 ||
        line.text.rfind("Successfully migrated", 0) == 0) {
      engine.push_back(line);
    }
  }
  return engine;
}

struct StoredCase {
  const char* name;
  // Writes the storage file (nothing for "nothing stored").
  std::function<void(const std::string& dir, const std::string& file)> prepare;
  MigrationResult result;
  LogLines messages;
  bool rebuilt;  // the record is the fresh one
};

void Store(const std::string& dir, uint32_t version, const std::vector<uint8_t>& data) {
  ASSERT_NE(0, StoreToFileStorageIn(dir, version, kSettingsStorageName, data.data(),
                                    static_cast<uint32_t>(data.size())));
}

void Damage(const std::string& file, const std::function<void(std::vector<uint8_t>&)>& change) {
  std::vector<uint8_t> bytes = ReadBytes(file);
  change(bytes);
  WriteBytes(file, bytes);
}

const std::vector<StoredCase>& Cases() {
  static const std::vector<StoredCase> cases = {
      {"nothing stored", [](auto&, auto&) {}, kConverted, {{2, Success(0)}}, true},
      {"current version, right size",
       [](auto& dir, auto&) { Store(dir, kCurrent, Pattern(19096, 1)); }, kNothingToDo, {},
       false},
      {"current version, wrong size",
       [](auto& dir, auto&) { Store(dir, kCurrent, Pattern(19095, 1)); }, kConverted,
       {{3, kWrongSize}, {2, Success(0)}}, true},
      {"two records of the current version",
       [](auto& dir, auto&) { Store(dir, kCurrent, Pattern(2 * 19096, 1)); }, kConverted,
       {{3, LargerThanAnyRecord(2 * 19096)}, {2, Success(0)}}, true},
      // Two records of a version are more than the largest record: damage.
      {"two records of the oldest version",
       [](auto& dir, auto&) { Store(dir, 0x4167, Pattern(2 * 16372, 1)); }, kConverted,
       {{3, LargerThanAnyRecord(2 * 16372)}, {2, Success(0)}}, true},
      {"one byte more than the largest record",
       [](auto& dir, auto&) { Store(dir, 0x4167, Pattern(19097, 1)); }, kConverted,
       {{3, LargerThanAnyRecord(19097)}, {2, Success(0)}}, true},
      {"version no entry knows",
       [](auto& dir, auto&) { Store(dir, 0x4168, Pattern(16372, 1)); }, kConverted,
       {{3, kRestart}, {2, Success(0x4168)}}, true},
      {"oldest version", [](auto& dir, auto&) { Store(dir, 0x4167, Pattern(16372, 1)); },
       kConverted, {{2, Success(0x4167)}}, false},
      {"not a whole multiple of its version's size",
       [](auto& dir, auto&) { Store(dir, 0x4167, Pattern(16373, 1)); }, kConverted,
       {{3, kMismatch}, {2, Success(0)}}, true},
      {"no bytes under a known version",
       [](auto& dir, auto&) { Store(dir, 0x10241007, {}); }, kConverted,
       {{3, kMismatch}, {2, Success(0)}}, true},
      {"no bytes under the current version", [](auto& dir, auto&) { Store(dir, kCurrent, {}); },
       kConverted, {{3, kWrongSize}, {2, Success(0)}}, true},
      {"truncated",
       [](auto& dir, auto& file) {
         Store(dir, kCurrent, Pattern(19096, 1));
         Damage(file, [](auto& b) { b.resize(b.size() - 100); });
       },
       kConverted, {{2, Success(0)}}, true},
      {"bad checksum",
       [](auto& dir, auto& file) {
         Store(dir, kCurrent, Pattern(19096, 1));
         Damage(file, [](auto& b) { b[5000] ^= 0x10; });
       },
       kConverted, {{2, Success(0)}}, true},
      {"empty file", [](auto&, auto& file) { WriteBytes(file, {}); }, kConverted,
       {{2, Success(0)}}, true},
  };
  return cases;
}

struct FileState {
  std::vector<uint8_t> bytes;
  timespec mtime{};
  std::vector<std::string> names;
};
FileState StateOf(const TempDir& dir) {
  FileState state;
  state.bytes = ReadBytes(dir.File(kSettingsStorageName));
  struct stat st {};
  if (::stat(dir.File(kSettingsStorageName).c_str(), &st) == 0) state.mtime = st.st_mtim;
  state.names = FilesIn(dir.path());
  return state;
}

TEST(SettingsStorageLoad, EveryStoredFileEndsAsAUsableRecord) {
  const std::vector<uint8_t> fresh = FreshRecord();
  for (const StoredCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path(), dir.File(kSettingsStorageName));
    const FileState before = StateOf(dir);
    // An mtime change would show even within the same second.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

    LogCapture log;
    SettingsStorage storage(true, dir.path());
    EXPECT_EQ(c.result, storage.Load());
    EXPECT_EQ(c.messages, EngineLines(log.Take()));
    std::vector<uint8_t> record(storage.Record(), storage.Record() + kSettingsRecordSize);
    if (c.rebuilt) {
      EXPECT_EQ(fresh, record) << "not the record of a freshly set-up device";
    } else if (c.result == kNothingToDo) {
      EXPECT_EQ(Pattern(19096, 1), record);
    }

    const FileState after = StateOf(dir);
    EXPECT_EQ(before.bytes, after.bytes) << "read-only load changed the stored file";
    EXPECT_EQ(before.mtime.tv_sec, after.mtime.tv_sec);
    EXPECT_EQ(before.mtime.tv_nsec, after.mtime.tv_nsec);
    EXPECT_EQ(before.names, after.names);
  }
}

TEST(SettingsStorageLoad, FreshRecordHasTheCurrentDefaults) {
  if (!ChainComplete()) GTEST_SKIP() << "the history steps are not all in this build";
  SettingsStorage storage(true, "/nonexistent/settings-store");
  ASSERT_EQ(kConverted, storage.Load());
  const SyslogSettings* block = storage.SyslogBlock();
  EXPECT_STREQ("", block->server);
  EXPECT_STREQ("udp", block->protocol);
  EXPECT_EQ(7, block->level);
  EXPECT_STREQ("OX-2050", reinterpret_cast<const char*>(storage.Record() + kModelNameOffset));
}

// The peak resident size of this process in KiB (VmHWM), -1 when unknown.
long PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A valid head that claims nearly 4 GiB, over a sparse file of exactly that
// length: the size alone refuses it, and nothing near it is ever resident.
TEST(SettingsStorageLoad, SparseFileOfTheSizeItsHeadClaimsIsDamage) {
  TempDir dir;
  const std::string file = dir.File(kSettingsStorageName);
  Store(dir.path(), kCurrent, Pattern(19096, 1));
  constexpr uint32_t kClaimed = 0xFFFFFFE0u;
  std::vector<uint8_t> head = ReadBytes(file);
  head.resize(kStorageHeadSize);
  StoreLittle32(head.data() + 12, kClaimed);  // the size field, then the head's own checksum
  StoreLittle32(head.data() + 20, static_cast<uint32_t>(crc32(0, head.data(), 20)));
  WriteBytes(file, head);
  ASSERT_EQ(0, ::truncate(file.c_str(), static_cast<off_t>(kStorageHeadSize + uint64_t{kClaimed})));
  FileStorageInfo info{};
  ASSERT_EQ(1, GetFileStorageInfoIn(dir.path(), kSettingsStorageName, &info));
  ASSERT_EQ(kClaimed, info.size) << "the head must pass its own checks";

  const long peak_before = PeakResidentKib();
  LogCapture log;
  SettingsStorage storage(true, dir.path());
  EXPECT_EQ(kConverted, storage.Load());
  EXPECT_EQ((LogLines{{3, LargerThanAnyRecord(kClaimed)}, {2, Success(0)}}), EngineLines(log.Take()));
  EXPECT_EQ(FreshRecord(), std::vector<uint8_t>(storage.Record(), storage.Record() + kSettingsRecordSize));
  if (peak_before > 0) {
    EXPECT_LT(PeakResidentKib() - peak_before, 64 * 1024) << "KiB more at the peak";
  }
}

TEST(SettingsStorageStore, WritableStorageWritesTheMigratedRecordBack) {
  TempDir dir;
  Store(dir.path(), 0x4167, Pattern(16372, 1));
  {
    SettingsStorage storage(false, dir.path());
    EXPECT_EQ(kConverted, storage.Load());
  }
  FileStorageInfo info{};
  GetFileStorageInfoIn(dir.path(), kSettingsStorageName, &info);
  EXPECT_EQ(kCurrent, info.version);
  EXPECT_EQ(19096u, info.size);

  LogCapture log;
  SettingsStorage again(true, dir.path());
  EXPECT_EQ(kNothingToDo, again.Load());
  EXPECT_TRUE(log.Take().empty());
}

TEST(SettingsStorageStore, ReadOnlyStoreWritesNothing) {
  TempDir dir;
  SettingsStorage storage(true, dir.path() + "/storage");
  storage.Load();
  storage.Store();
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// The service never stores with a delay: its storage has no timer thread.
TEST(SettingsStorageStore, DelayTimerThreadComesWithTheFirstDelayedStore) {
  TempDir dir;
  std::thread([] {}).join();  // a sanitizer's own thread comes with the first one
  const int threads = SettledThreadCount();
  SettingsStorage storage(true, dir.path());
  storage.Load();
  EXPECT_EQ(SettledThreadCount(), threads);
  EXPECT_TRUE(storage.StoreWithDelay());
  EXPECT_EQ(SettledThreadCount(), threads + 1);
  EXPECT_TRUE(storage.StoreWithDelay()) << "the same timer, restarted";
  EXPECT_EQ(SettledThreadCount(), threads + 1);
}

TEST(SettingsStorageStore, DelayedStoreRunsAfterItsDelayAndLogs) {
  TempDir dir;
  LogCapture log;
  SettingsStorage storage(false, dir.path());
  std::strcpy(storage.SyslogBlock()->server, "192.0.2.7:514");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(storage.StoreWithDelay());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(FilesIn(dir.path()).empty()) << "stored before its delay";
  LogLines lines;
  while (lines.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = log.Take();
  }
  EXPECT_EQ((LogLines{{6, "SettingsStorage::Store with delay"}}), lines);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  std::vector<uint8_t> stored(kSettingsRecordSize);
  ASSERT_NE(0, ReadFromFileStorageIn(dir.path(), kCurrent, kSettingsStorageName, stored.data(),
                                     kSettingsRecordSize));
  EXPECT_STREQ("192.0.2.7:514", reinterpret_cast<const char*>(&stored[kSyslogServerOffset]));
}

}  // namespace
}  // namespace settings
