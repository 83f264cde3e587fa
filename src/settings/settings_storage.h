#pragma once
// Owns the in-memory settings record in this build's layout: loads it through
// the migration engine and can write it back (never in read-only mode).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "diagnostics/syslog_settings.h"
#include "settings/migration_result.h"
#include "settings/settings_record.h"

class OneShotTimer;

class SettingsStorage {
 public:
  // Keeps the record in the device's storage directory.
  explicit SettingsStorage(bool read_only);
  // The same with the storage in another directory (tests, tools).
  SettingsStorage(bool read_only, std::string storage_dir);
  virtual ~SettingsStorage();
  SettingsStorage(const SettingsStorage&) = delete;
  SettingsStorage& operator=(const SettingsStorage&) = delete;

  // Writes the record under its storage name unless read-only.
  virtual void Store();
  // Failed: the record is all zero; converted: migrated or rebuilt from the
  // initial defaults; nothing to do: the stored record was taken unchanged.
  virtual settings::MigrationResult Load();
  // Runs Store on the delay timer's thread 5000 ms from now (restarts the
  // delay when already waiting). The timer and its thread are made at the
  // first call, so a storage that never stores with a delay (the service's)
  // has none. False when the timer could not be made.
  bool StoreWithDelay();

  uint8_t* Record() { return record_; }
  const uint8_t* Record() const { return record_; }
  // The syslog block inside the record, changed in place by the syslog settings message.
  SyslogSettings* SyslogBlock();

 private:
  static void DelayedStore(void* self);

  uint8_t record_[settings::kSettingsRecordSize];
  uint8_t read_only_;
  std::mutex delay_lock_;  // guards the making of the delay timer
  std::unique_ptr<OneShotTimer> delay_timer_;
  std::string storage_dir_;
};
