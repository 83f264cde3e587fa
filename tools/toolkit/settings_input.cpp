#include "toolkit/settings_input.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/file_io.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"
#include "toolkit/cli.h"
#include "toolkit/stored_file_check.h"

namespace {

using settings::MigrationEntry;
using settings::MigrationTable;

size_t IndexOf(const MigrationEntry* entry) {
  return static_cast<size_t>(entry - settings::SettingsMigrations().entries);
}

// Whether every step of the walk from one entry to another is in this build
// (entry 1's down is empty by design, but no walk ends at entry 0).
bool WalkAvailable(size_t from, size_t to, std::string* error) {
  const MigrationTable& table = settings::SettingsMigrations();
  for (size_t k = from + 1; k <= to; ++k) {
    if (table.entries[k].up == nullptr) {
      *error = "the up step to " + VersionName(table.entries[k].version) + " is not in this build";
      return false;
    }
  }
  for (size_t k = from; k > to; --k) {
    if (table.entries[k].down == nullptr) {
      *error = "the down step from " + VersionName(table.entries[k].version) + " is not in this build";
      return false;
    }
  }
  return true;
}

int Failed(std::string* error, const std::string& reason) {
  *error = reason;
  return cli::kFailure;
}

// The versions of the chain whose records have this size.
std::vector<uint32_t> VersionsOfSize(size_t size) {
  std::vector<uint32_t> versions;
  const MigrationTable& table = settings::SettingsMigrations();
  for (size_t k = 1; k < table.count; ++k)
    if (table.entries[k].size == size) versions.push_back(table.entries[k].version);
  return versions;
}

int ReadStored(const std::string& path, const StoredFileCheck& check, SettingsRecordInput* input,
               std::string* error) {
  if (!check.head_valid) return Failed(error, path + " is a damaged storage file: its head does not hold");
  if (!check.length_matches)
    return Failed(error, path + " is a damaged storage file: its length disagrees with its head");
  if (!check.checksum_matches) return Failed(error, path + " is a damaged storage file: its checksum does not match");
  const MigrationEntry* entry = settings::FindSettingsEntry(check.version);
  if (entry == nullptr || check.version == 0)
    return Failed(error, path + " holds " + VersionName(check.version) + ", a version not in this build's chain");
  if (check.size != entry->size)
    return Failed(error, path + " holds " + std::to_string(check.size) + " bytes, not one record of " +
                             VersionName(check.version) + " (" + std::to_string(entry->size) + " bytes)");
  std::vector<uint8_t> file;
  std::string reason;
  if (!ReadWholeFile(path, &file, &reason)) return Failed(error, "cannot read " + path + ": " + reason);
  input->source = SettingsRecordInput::Source::kStoredFile;
  input->version = check.version;
  input->bytes.assign(file.end() - static_cast<std::ptrdiff_t>(check.size), file.end());
  return cli::kSuccess;
}

}  // namespace

bool ParseRecordVersion(const std::string& text, uint32_t* version) {
  std::string digits = text;
  if (digits.size() > 1 && (digits[0] == 'v' || digits[0] == 'V')) {
    digits.erase(0, 1);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
  }
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *version = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

std::string VersionName(uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "v%08X", version);
  return text;
}

int KnownRecordVersion(const std::string& text, uint32_t* version, std::string* error) {
  if (!ParseRecordVersion(text, version)) {
    *error = "'" + text + "' is not a version (hexadecimal, e.g. v10241122)";
    return cli::kBadUsage;
  }
  if (*version == 0 || settings::FindSettingsEntry(*version) == nullptr) {
    *error = "unknown version " + VersionName(*version) + " (see 'settings-tool versions')";
    return cli::kBadUsage;
  }
  return cli::kSuccess;
}

int ReadSettingsRecordFile(const std::string& path, std::optional<uint32_t> as, SettingsRecordInput* input,
                           std::string* error) {
  *input = SettingsRecordInput{};
  input->given = path;
  const StoredFileCheck check = CheckStoredFile(path);
  if (!check.exists) {
    std::vector<uint8_t> unused;
    std::string reason = "not a regular file";
    (void)ReadWholeFile(path, &unused, &reason);  // for the reason only
    return Failed(error, "cannot read " + path + ": " + reason);
  }
  // A file that starts as a storage file is one, damaged or not, unless the
  // caller names the version of a raw record that happens to start alike. A
  // storage file's head names its own version.
  if (check.head_valid || (check.storage_magic && !as)) return ReadStored(path, check, input, error);

  std::string reason;
  if (!ReadWholeFile(path, &input->bytes, &reason)) return Failed(error, "cannot read " + path + ": " + reason);
  input->source = SettingsRecordInput::Source::kRawRecord;
  const size_t size = input->bytes.size();
  if (as) {
    const MigrationEntry* entry = settings::FindSettingsEntry(*as);
    if (entry == nullptr) return Failed(error, VersionName(*as) + " is not in this build's chain");
    if (size != entry->size)
      return Failed(error, path + " is " + std::to_string(size) + " bytes, a record of " + VersionName(*as) + " is " +
                               std::to_string(entry->size));
    input->version = *as;
    return cli::kSuccess;
  }
  const std::vector<uint32_t> candidates = VersionsOfSize(size);
  if (candidates.empty())
    return Failed(error, path + " is neither a storage file nor a raw record of any version (" +
                             std::to_string(size) + " bytes)");
  if (candidates.size() > 1) {
    std::string names;
    for (uint32_t v : candidates) names += (names.empty() ? "" : ", ") + VersionName(v);
    *error = path + " is " + std::to_string(size) + " bytes, the size of " + names + ": name its version with --as V";
    return cli::kBadUsage;
  }
  input->version = candidates.front();
  input->version_by_size = true;
  return cli::kSuccess;
}

int FreshSettingsRecord(uint32_t version, SettingsRecordInput* input, std::string* error) {
  *input = SettingsRecordInput{};
  input->source = SettingsRecordInput::Source::kFreshRecord;
  input->given = VersionName(version);
  input->version = version;
  return ConvertSettingsRecord(0, version, {}, &input->bytes, error);
}

int ConvertSettingsRecord(uint32_t from, uint32_t to, const std::vector<uint8_t>& record,
                          std::vector<uint8_t>* converted, std::string* error) {
  if (from == to) {
    *converted = record;
    return cli::kSuccess;
  }
  const MigrationEntry* from_entry = settings::FindSettingsEntry(from);
  const MigrationEntry* to_entry = settings::FindSettingsEntry(to);
  if (from_entry == nullptr || to_entry == nullptr)
    return Failed(error, "no walk from " + VersionName(from) + " to " + VersionName(to));
  if (!WalkAvailable(IndexOf(from_entry), IndexOf(to_entry), error)) return cli::kFailure;
  std::vector<uint8_t> output(to_entry->size, 0);
  settings::CopyTarget target{output.data(), output.size()};
  if (settings::DataMigrations::Migrate(from, to, settings::SettingsMigrations(),
                                        record.empty() ? nullptr : record.data(), record.size(), &target,
                                        &settings::CopyRecord) != settings::MigrationResult::kConverted)
    return Failed(error, "the migration engine failed");
  *converted = std::move(output);
  return cli::kSuccess;
}
