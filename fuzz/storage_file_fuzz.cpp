// Arbitrary files under the settings record's storage name, read by the
// storage (info and read), by the tools' stored-file check and by
// SettingsStorage::Load in read-only mode, in a directory of this process.
//
// Input: one byte of mode. Bit 0 clear: the rest is the whole file. Bit 0
// set: the rest is a record stored properly, of the chain entry that the
// next byte picks; the byte after that chooses its size (bit 0: the entry's
// own size, else the length given) and a damage (bits 1-3: none, a byte
// flipped, cut, bytes appended, a head claiming nearly 4 GiB, another
// version, a size off by a few), with two bytes of damage detail.
//
// What must hold: no size that a head claims is believed beyond the file's
// length; a read that succeeds gives exactly the bytes after the head; Load
// always ends with a record (taken unchanged only from a stored record of
// the current version and size) and never changes the file.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/little_endian.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "fuzz_target.h"
#include "platform/file_storage.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "settings/settings_storage.h"
#include "toolkit/stored_file_check.h"

namespace storage_file_fuzz {

// Where the storage head keeps the version, the size and its own checksum.
constexpr size_t kHeadVersionAt = 8;
constexpr size_t kHeadSizeAt = 12;
constexpr size_t kHeadChecksumAt = 20;

void ResealHead(std::vector<uint8_t>& file) {
  StoreLittle32(file.data() + kHeadChecksumAt, static_cast<uint32_t>(crc32(0, file.data(), static_cast<unsigned>(kHeadChecksumAt))));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t step[4096];
    for (size_t n; (n = std::fread(step, 1, sizeof step, f)) > 0;) bytes.insert(bytes.end(), step, step + n);
    std::fclose(f);
  }
  return bytes;
}

// A properly stored record, then damaged as the input says.
std::vector<uint8_t> StoredRecord(FuzzInput& in, const std::string& dir) {
  const settings::MigrationTable& table = settings::SettingsMigrations();
  const settings::MigrationEntry& entry = table.entries[in.Byte() % table.count];
  const uint8_t choice = in.Byte();
  const uint32_t detail = in.Little16();
  std::vector<uint8_t> record = in.Rest();
  if (choice & 0x01) record.resize(entry.size, 0);
  if (StoreToFileStorageIn(dir, entry.version, settings::kSettingsStorageName, record.data(),
                           static_cast<uint32_t>(record.size())) == 0) {
    return {};
  }
  std::vector<uint8_t> file = ReadFile(StorageFilePath(dir, settings::kSettingsStorageName));
  if (file.size() < kStorageHeadSize) return file;
  switch ((choice >> 1) & 0x07) {
    case 1:
      file[detail % file.size()] ^= static_cast<uint8_t>(1u << (detail >> 13));
      break;
    case 2:
      file.resize(file.size() - detail % file.size());
      break;
    case 3:
      file.insert(file.end(), detail % 64 + 1, static_cast<uint8_t>(detail >> 8));
      break;
    case 4:
      StoreLittle32(file.data() + kHeadSizeAt, 0xFFFF0000u | detail);
      ResealHead(file);
      break;
    case 5:
      StoreLittle32(file.data() + kHeadVersionAt, detail * 0x9E3779B1u);
      ResealHead(file);
      break;
    case 6:
      StoreLittle32(file.data() + kHeadSizeAt,
                    LoadLittle32(file.data() + kHeadSizeAt) + (detail & 0x0F) - 8u);
      ResealHead(file);
      break;
    default:
      break;
  }
  return file;
}

}  // namespace storage_file_fuzz

FUZZ_TARGET(storage_file_fuzz) {
  using namespace storage_file_fuzz;
  static const std::string dir = FuzzScratchDir();
  static const std::string path = StorageFilePath(dir, settings::kSettingsStorageName);
  // One storage for the run: Load starts from a cleared record every time.
  static SettingsStorage storage(true, dir);
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const std::vector<uint8_t> file = (mode & 0x01) ? StoredRecord(in, dir) : in.Rest();
  if (!WriteFuzzFile(path, file)) return 0;

  FileStorageInfo info{7, 7, 7};
  FUZZ_CHECK(GetFileStorageInfoIn(dir, settings::kSettingsStorageName, &info) == 1 && info.present == 1);
  FUZZ_CHECK(info.size == 0 || uint64_t{info.size} + kStorageHeadSize == file.size());
  if (info.size != 0 && uint64_t{info.size} + kStorageHeadSize != file.size()) return 0;  // no buffer of that size
  std::vector<uint8_t> stored(info.size, 0xEE);
  const bool read =
      ReadFromFileStorageIn(dir, info.version, settings::kSettingsStorageName, stored.data(), info.size) != 0;
  if (read) {
    FUZZ_CHECK(std::equal(stored.begin(), stored.end(), file.begin() + kStorageHeadSize));
  } else {
    FUZZ_CHECK(stored == std::vector<uint8_t>(info.size, 0xEE));
  }

  const StoredFileCheck check = CheckStoredFile(path);
  FUZZ_CHECK(check.exists);
  if (check.length_matches) FUZZ_CHECK(uint64_t{check.size} + kStorageHeadSize == file.size());
  if (read) FUZZ_CHECK(check.head_valid && check.checksum_matches);

  const settings::MigrationResult result = storage.Load();
  FUZZ_CHECK(result != settings::MigrationResult::kFailed);
  if (result == settings::MigrationResult::kNothingToDo) {
    FUZZ_CHECK(read && info.version == settings::kSettingsRecordVersion && info.size == settings::kSettingsRecordSize);
    FUZZ_CHECK(std::memcmp(storage.Record(), stored.data(), settings::kSettingsRecordSize) == 0);
  }
  FUZZ_CHECK(ReadFile(path) == file);
  return 0;
}
