#pragma once
// The values that the step to v00004194 removes from the settings record:
// the two times of day and the duration. They are kept once per process, in
// a store that starts empty and is never emptied.

#include <cstdint>

namespace settings {

struct CorrectionValues {
  uint32_t first_time_of_day;   // seconds since midnight, uint32 at 10319
  uint32_t second_time_of_day;  // uint32 at 10323
  uint32_t duration;            // seconds, uint32 at 10042
};

// Takes the values from a v00004193 record (16308 bytes) into the store:
// 1 when it stored them, 0 when the store was already filled (logged with
// severity 3; the store keeps the first record's values). Thread-safe.
int Correction_Settings_V00004194(const uint8_t* old_record);

// The stored values, or false while the store is empty.
bool StoredCorrectionValues(CorrectionValues* values);

}  // namespace settings
