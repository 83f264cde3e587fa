#include "settings/settings_storage.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/timer.h"
#include "device_paths.h"
#include "diagnostics/log.h"
#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"

namespace {
constexpr uint32_t kStoreDelayMs = 5000;
}  // namespace

SettingsStorage::SettingsStorage(bool read_only)
    : SettingsStorage(read_only, device_paths::kStorageDir) {}

SettingsStorage::SettingsStorage(bool read_only, std::string storage_dir)
    : record_{}, read_only_(read_only ? 1 : 0), storage_dir_(std::move(storage_dir)) {}

// The timer, if one was made, is joined before the record it writes goes away.
SettingsStorage::~SettingsStorage() { delay_timer_.reset(); }

void SettingsStorage::Store() {
  if (read_only_ != 0) return;
  StoreToFileStorageIn(storage_dir_, settings::kSettingsRecordVersion,
                       settings::kSettingsStorageName, record_, settings::kSettingsRecordSize);
}

settings::MigrationResult SettingsStorage::Load() {
  std::memset(record_, 0, sizeof record_);
  const settings::MigrationResult result = settings::DataMigrations::MigrateFromStorageIn(
      storage_dir_, settings::kSettingsStorageName, settings::kSettingsRecordVersion,
      settings::SettingsMigrations(), record_, sizeof record_);
  if (result == settings::MigrationResult::kConverted) Store();  // virtual: a derived Store runs
  return result;
}

bool SettingsStorage::StoreWithDelay() {
  std::lock_guard<std::mutex> guard(delay_lock_);
  if (!delay_timer_) {
    try {
      delay_timer_ = std::make_unique<OneShotTimer>(kStoreDelayMs, &SettingsStorage::DelayedStore, this);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  delay_timer_->Start();
  return true;
}

SyslogSettings* SettingsStorage::SyslogBlock() {
  return reinterpret_cast<SyslogSettings*>(record_ + settings::kSyslogServerOffset);
}

void SettingsStorage::DelayedStore(void* self) {
  static_cast<SettingsStorage*>(self)->Store();
  LogMessage(kLogInfo, "SettingsStorage::Store with delay");
}
