#include "settings/versions/correction_settings_v4194.h"

#include <mutex>

#include "diagnostics/log.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

struct CorrectionStore {
  std::mutex lock;
  bool filled = false;
  CorrectionValues values{};
};

CorrectionStore& Store() {
  static CorrectionStore store;
  return store;
}

}  // namespace

int Correction_Settings_V00004194(const uint8_t* old_record) {
  CorrectionStore& store = Store();
  {
    std::lock_guard<std::mutex> guard(store.lock);
    if (!store.filled) {
      store.filled = true;
      store.values.first_time_of_day = fields::ReadU32(old_record + 10319);
      store.values.second_time_of_day = fields::ReadU32(old_record + 10323);
      store.values.duration = fields::ReadU32(old_record + 10042);
      return 1;
    }
  }
  // Logged outside the lock: the log call may block on its own work.
  LogMessage(kLogError, "Correction_Settings_V00004194 already filled!!!");
  return 0;
}

bool StoredCorrectionValues(CorrectionValues* values) {
  CorrectionStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  if (!store.filled) return false;
  *values = store.values;
  return true;
}

}  // namespace settings
