#pragma once
// The migration engine: brings a stored record from the layout version it was
// written in to another one, one table entry at a time, up or down. It knows
// no record kind; the table describes the layouts.
//
// Results: 0 failed, 1 converted, 2 nothing to do (already that version).

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/migration_table.h"

namespace settings {

// Receives one converted record of the current size; 0 aborts the migration.
using RecordCallback = int (*)(void* context, const uint8_t* record);

// Where CopyRecord puts a record: length bytes at destination.
struct CopyTarget {
  uint8_t* destination;
  size_t length;
};
// context is a CopyTarget; copies its length and returns 1.
int CopyRecord(void* context, const uint8_t* record);

class DataMigrations {
 public:
  // Converts each record of the stored data (stored_size / the stored
  // version's size records) and hands it to the callback. Never changes or
  // frees the stored data; stored may be null only for version 0.
  static int Migrate(uint32_t stored_version, uint32_t current_version,
                     const MigrationTable& table, const uint8_t* stored, size_t stored_size,
                     void* context, RecordCallback callback);

  // Reads what is stored under the name, migrates it into the destination and
  // retries once from the initial entry when that fails. On 1 or 2 the
  // destination holds the record in the current layout; on 0 it is unchanged.
  static int MigrateFromStorage(const char* name, uint32_t current_version,
                                const MigrationTable& table, uint8_t* destination,
                                size_t destination_size);
  // The same with the storage in another directory.
  static int MigrateFromStorageIn(const std::string& directory, const char* name,
                                  uint32_t current_version, const MigrationTable& table,
                                  uint8_t* destination, size_t destination_size);
};

}  // namespace settings
