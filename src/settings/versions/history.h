#pragma once
// The conversion pairs of the settings record's history, one step per
// version, in chain order. The chain looks each step up by its version.

#include <cstddef>
#include <cstdint>

#include "settings/versions/conversion.h"

namespace settings {

struct HistoryStep {
  uint32_t version;  // the newer layout of the step
  uint32_t older_size;
  uint32_t newer_size;
  Conversion up;    // older -> newer: (destination newer, source older)
  Conversion down;  // newer -> older: (destination older, source newer)
};

struct History {
  const HistoryStep* steps;
  size_t count;
};

// Entries 2 to 35: v0000417C to v0000419D.
History EarlyHistory();
// Entries 36 to 70: v0000419E to v10241122.
History LateHistory();

}  // namespace settings
