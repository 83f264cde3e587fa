#pragma once
// A failed expectation names the migration result instead of dumping its bytes.

#include <ostream>

#include "settings/migration_result.h"

namespace settings {

inline void PrintTo(MigrationResult result, std::ostream* out) {
  switch (result) {
    case MigrationResult::kFailed:
      *out << "kFailed";
      break;
    case MigrationResult::kConverted:
      *out << "kConverted";
      break;
    case MigrationResult::kNothingToDo:
      *out << "kNothingToDo";
      break;
  }
  *out << " (" << static_cast<int>(result) << ")";
}

}  // namespace settings
