#pragma once
// Owns the in-memory settings record in this build's layout: loads it through
// the migration engine and can write it back (never in read-only mode).

#include <cstdint>
#include <memory>

#include "diagnostics/syslog_settings.h"
#include "settings/settings_record.h"

class OneShotTimer;

class SettingsStorage {
 public:
  explicit SettingsStorage(bool read_only);
  virtual ~SettingsStorage();
  SettingsStorage(const SettingsStorage&) = delete;
  SettingsStorage& operator=(const SettingsStorage&) = delete;

  // Writes the record under its storage name unless read-only.
  virtual void Store();
  // 0: failed, record all zero; 1: migrated or rebuilt; 2: taken unchanged.
  virtual int Load();

  uint8_t* Record() { return record_; }
  const uint8_t* Record() const { return record_; }
  // The syslog block inside the record, changed in place by the syslog settings message.
  SyslogSettings* SyslogBlock();

 private:
  static void DelayedStore(void* self);

  uint8_t record_[settings::kSettingsRecordSize];
  uint8_t read_only_;
  std::unique_ptr<OneShotTimer> delay_timer_;
};
