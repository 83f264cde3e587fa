#pragma once
// Settings records as the tools are given them: a storage file (version from
// its head), a raw record (version named by the caller, or told by its size
// when only one version has that size) or the fresh record of a version; and
// the engine's walk that brings one to another version. Each call returns
// cli::kSuccess, or cli::kFailure / cli::kBadUsage with the reason in *error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/migration_result.h"

// Hexadecimal: v10241122, V10241122, 0x10241122 or 10241122.
bool ParseRecordVersion(const std::string& text, uint32_t* version);
// "v10241122".
std::string VersionName(uint32_t version);

struct SettingsRecordInput {
  enum class Source { kStoredFile, kRawRecord, kFreshRecord };
  Source source;
  std::string given;           // the file or the version as given
  uint32_t version;
  std::vector<uint8_t> bytes;  // one record of that version
  bool version_by_size;        // a raw record whose size told its version
};

// A version given on the command line that the chain holds (not 0).
int KnownRecordVersion(const std::string& text, uint32_t* version, std::string* error);

// A storage file (which must be intact and hold one record of a version of
// the chain; its head names the version) or a raw record: of version *as
// when given, else of the only version of its size.
int ReadSettingsRecordFile(const std::string& path, std::optional<uint32_t> as, SettingsRecordInput* input,
                           std::string* error);
// What the initial fill and every up step to the version produce.
int FreshSettingsRecord(uint32_t version, SettingsRecordInput* input, std::string* error);

// Runs the engine's walk from one version to another on one record; fails
// when a step of the walk is not in this build.
int ConvertSettingsRecord(uint32_t from, uint32_t to, const std::vector<uint8_t>& record,
                          std::vector<uint8_t>* converted, std::string* error);
