#pragma once
// The description of a record kind's layouts, walked by the migration engine.

#include <cstddef>
#include <cstdint>

#include "settings/versions/conversion.h"

namespace settings {

// One layout of a record kind. The conversions of entry k connect entry k-1's
// layout with entry k's: up builds an entry-k record from an entry-(k-1)
// record, down the reverse. A null conversion writes nothing (the record
// stays all zero). The entry of version 0 is the initial entry: no record and
// no conversions; the entry after it builds its record from nothing.
struct MigrationEntry {
  uint32_t version;
  const Conversion* up;
  const Conversion* down;
  uint32_t size;  // bytes of one record in this layout
};

struct MigrationTable {
  const MigrationEntry* entries;
  size_t count;
};

}  // namespace settings
