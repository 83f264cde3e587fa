#pragma once
// What a migration of a stored record did.

namespace settings {

// The values are the ones the device's services have always exchanged.
enum class MigrationResult : int {
  kFailed = 0,       // nothing usable came out; the destination is unchanged
  kConverted = 1,    // each record was converted (or rebuilt) and handed over
  kNothingToDo = 2,  // the stored record already had the wanted version
};

}  // namespace settings
