#include "settings/data_migrations.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device_paths.h"
#include "diagnostics/log.h"
#include "platform/file_storage.h"

namespace settings {

namespace {

struct FreeArea {
  void operator()(uint8_t* area) const { std::free(area); }
};
// A record area, zeroed when it is made: bytes a conversion leaves unwritten are zero.
using Area = std::unique_ptr<uint8_t, FreeArea>;

Area ZeroedArea(size_t size) {
  // calloc(0) may return null; a one-byte area keeps null meaning "no memory".
  return Area(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
}

// The first entry of the version, or -1.
long FindEntry(const MigrationTable& table, uint32_t version) {
  for (size_t k = 0; k < table.count; ++k) {
    if (table.entries[k].version == version) return static_cast<long>(k);
  }
  return -1;
}

// Walks one record from the stored entry to the current one. The result holds
// the current entry's size; null when an area could not be made.
Area Walk(const MigrationTable& table, long stored, long current, const uint8_t* record) {
  Area previous;  // empty while the source is the caller's record
  const uint8_t* source = record;
  if (current > stored) {
    for (long k = stored + 1; k <= current; ++k) {
      const MigrationEntry& entry = table.entries[k];
      Area next = ZeroedArea(entry.size);
      if (!next) return Area();
      RunConversion(entry.up, next.get(), source);
      previous = std::move(next);
      source = previous.get();
    }
  } else {
    for (long k = stored; k > current; --k) {
      Area next = ZeroedArea(table.entries[k - 1].size);
      if (!next) return Area();
      RunConversion(table.entries[k].down, next.get(), source);
      previous = std::move(next);
      source = previous.get();
    }
  }
  return previous;
}

}  // namespace

size_t DataMigrations::LargestRecord(const MigrationTable& table) {
  size_t largest = 0;
  for (size_t k = 0; k < table.count; ++k) largest = std::max<size_t>(largest, table.entries[k].size);
  return largest;
}

int CopyRecord(void* context, const uint8_t* record) {
  CopyTarget* target = static_cast<CopyTarget*>(context);
  std::memcpy(target->destination, record, target->length);
  return 1;
}

MigrationResult DataMigrations::Migrate(uint32_t stored_version, uint32_t current_version,
                                        const MigrationTable& table, const uint8_t* stored,
                                        size_t stored_size, void* context,
                                        RecordCallback callback) {
  if (stored_version == current_version) return MigrationResult::kNothingToDo;
  if (stored_version != 0 && stored == nullptr) {
    LogMessage(kLogError, "DataMigrations. args error");
    return MigrationResult::kFailed;
  }
  if (table.count == 0 || table.entries == nullptr) {
    LogMessage(kLogError, "DataMigrations. no migration found for stored");
    return MigrationResult::kFailed;
  }
  long stored_entry = FindEntry(table, stored_version);
  if (stored_entry < 0) {
    stored_entry = FindEntry(table, 0);
    if (stored_entry < 0) {
      LogMessage(kLogError, "DataMigrations. no migration found for stored");
      return MigrationResult::kFailed;
    }
    LogMessage(kLogError, "DataMigrations. Restart from initial");
  }
  const long current_entry = FindEntry(table, current_version);
  if (current_entry < 0) {
    LogMessage(kLogError, "DataMigrations. no migration found for current");
    return MigrationResult::kFailed;
  }

  const MigrationEntry& from = table.entries[stored_entry];
  size_t records = 1;
  size_t stride = 0;
  if (from.version != 0) {
    stride = from.size;
    // No bytes under a known version leave no whole record to convert: that
    // is unusable data like any other misfit, and the caller rebuilds.
    if (stored_size == 0 || stride == 0 || stored_size % stride != 0) {
      LogMessage(kLogError, "DataMigrations. stored data does not match the migration");
      return MigrationResult::kFailed;
    }
    records = stored_size / stride;
  }

  const size_t record_size = table.entries[current_entry].size;
  if (record_size == 0) return MigrationResult::kFailed;
  // On a 32-bit device the product could wrap and leave a short output area.
  if (records > SIZE_MAX / record_size) return MigrationResult::kFailed;
  Area output = ZeroedArea(record_size * records);
  if (!output) return MigrationResult::kFailed;

  for (size_t r = 0; r < records; ++r) {
    if (current_entry == stored_entry) {
      LogMessage(kLogError, "DataMigrations. undefined behaviour");
      return MigrationResult::kFailed;
    }
    const uint8_t* record = stored == nullptr ? nullptr : stored + r * stride;
    Area last = Walk(table, stored_entry, current_entry, record);
    if (!last) return MigrationResult::kFailed;
    uint8_t* place = output.get() + r * record_size;
    std::memcpy(place, last.get(), record_size);
    last.reset();
    if (callback(context, place) == 0) return MigrationResult::kFailed;
  }
  return MigrationResult::kConverted;
}

MigrationResult DataMigrations::MigrateFromStorage(const char* name, uint32_t current_version,
                                                   const MigrationTable& table,
                                                   uint8_t* destination,
                                                   size_t destination_size) {
  return MigrateFromStorageIn(device_paths::kStorageDir, name, current_version, table,
                              destination, destination_size);
}

MigrationResult DataMigrations::MigrateFromStorageIn(const std::string& directory,
                                                     const char* name, uint32_t current_version,
                                                     const MigrationTable& table,
                                                     uint8_t* destination,
                                                     size_t destination_size) {
  // CopyRecord reads the destination's length from each converted record.
  const long current_entry = FindEntry(table, current_version);
  if (destination == nullptr ||
      (current_entry >= 0 && table.entries[current_entry].size < destination_size)) {
    LogMessage(kLogError, "DataMigrations. args error");
    return MigrationResult::kFailed;
  }

  FileStorageInfo info{};
  GetFileStorageInfoIn(directory, name, &info);
  uint32_t stored_version = 0;
  size_t stored_size = 0;
  Area data;
  if (info.present != 0 && info.size > LargestRecord(table)) {
    // A head may claim up to 4 GiB over a sparse file of that length: a size
    // no layout has is damage, refused before memory is set aside for it.
    LogMessage(kLogError, "DataMigrations. stored size %u is larger than any record", info.size);
  } else if (info.present != 0) {
    stored_size = info.size;
    stored_version = info.version;
    data = ZeroedArea(stored_size);
    if (!data || ReadFromFileStorageIn(directory, stored_version, name, data.get(),
                                       info.size) == 0) {
      stored_version = 0;  // unreadable: rebuilt from the initial entry
    }
  }

  CopyTarget target{destination, destination_size};
  for (int attempt = 0; attempt < 2; ++attempt) {
    const MigrationResult result = Migrate(stored_version, current_version, table, data.get(),
                                           stored_size, &target, &CopyRecord);
    if (result == MigrationResult::kNothingToDo) {
      if (stored_size == destination_size && data) {
        std::memcpy(destination, data.get(), destination_size);
        return MigrationResult::kNothingToDo;
      }
      LogMessage(kLogError, "DataMigrations. wrong size of stored data");
    } else if (result == MigrationResult::kConverted) {
      LogMessage(kLogCritical, "Successfully migrated '%s' from v%08X to v%08X", name,
                 stored_version, current_version);
      return MigrationResult::kConverted;
    }
    stored_version = 0;
  }
  return MigrationResult::kFailed;
}

}  // namespace settings
