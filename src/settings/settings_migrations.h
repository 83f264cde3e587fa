#pragma once
// The settings record's version chain: 71 entries from the initial entry to
// this build's layout v10241122.

#include <cstddef>
#include <cstdint>

#include "settings/migration_table.h"

namespace settings {

inline constexpr size_t kSettingsEntryCount = 71;

// Constant for the whole run. Entry 0 is the initial entry, entry 1 builds the
// initial record from nothing, entries 2..70 carry the history steps; a step
// that this build lacks (or whose sizes disagree with the chain) stands with
// null conversions, which write nothing.
const MigrationTable& SettingsMigrations();

// The entry of a version, or null.
const MigrationEntry* FindSettingsEntry(uint32_t version);

}  // namespace settings
