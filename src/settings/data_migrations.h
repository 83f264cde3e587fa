#pragma once
// The migration engine: brings a stored record from the layout version it was
// written in to another one, one table entry at a time, up or down. It knows
// no record kind; the table describes the layouts.

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/migration_result.h"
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
  // frees the stored data; stored may be null only for version 0. Nothing to
  // do when the stored version is the current one (the callback is not called).
  static MigrationResult Migrate(uint32_t stored_version, uint32_t current_version,
                                 const MigrationTable& table, const uint8_t* stored,
                                 size_t stored_size, void* context, RecordCallback callback);

  // Reads what is stored under the name, migrates it into the destination and
  // retries once from the initial entry when that fails. Unless it failed,
  // the destination holds the record in the current layout.
  static MigrationResult MigrateFromStorage(const char* name, uint32_t current_version,
                                            const MigrationTable& table, uint8_t* destination,
                                            size_t destination_size);
  // The size of the table's largest record: a stored block larger than it
  // is damage, whatever its version says, and is never read.
  static size_t LargestRecord(const MigrationTable& table);

  // The same with the storage in another directory.
  static MigrationResult MigrateFromStorageIn(const std::string& directory, const char* name,
                                              uint32_t current_version,
                                              const MigrationTable& table, uint8_t* destination,
                                              size_t destination_size);
};

}  // namespace settings
