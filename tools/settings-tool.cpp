// settings-tool: builds, converts, inspects and stores settings records the
// way the service's migration engine and storage see them.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "diagnostics/log.h"
#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "toolkit/stored_file_check.h"

namespace {

using settings::MigrationEntry;
using settings::MigrationResult;
using settings::MigrationTable;

// Exit statuses: usage errors and failed writes are 1; a record of the wrong
// size, an unknown version or an unreadable file is 2.
constexpr int kUsage = 1;
constexpr int kBadInput = 2;
// Returned by a command for a wrong argument list; main explains and exits 1.
constexpr int kWrongArguments = -1;

const char kHelp[] =
    "usage: settings-tool COMMAND ARGS...\n"
    "\n"
    "Settings records in the layouts of this build's version chain. VERSION is\n"
    "hexadecimal: v10241122, 0x10241122 or 10241122.\n"
    "\n"
    "  fresh VERSION OUT          write the record of VERSION that the initial fill\n"
    "                             and every up step to VERSION produce\n"
    "  convert FROM TO IN OUT     convert one record of version FROM (IN must be\n"
    "                             exactly FROM's size) to version TO, up or down\n"
    "  info FILE                  version, size and checksum state of a stored file\n"
    "  show FILE | --version V    known fields of a stored file, of a raw record of\n"
    "                             the current size, or of the fresh record of V\n"
    "  store [--unchecked] VERSION IN DIR\n"
    "                             store IN as the settings record of VERSION in the\n"
    "                             storage directory DIR (--unchecked: any size)\n"
    "  load DIR OUT               what the service loads from DIR, with the engine's\n"
    "                             messages; OUT gets the current record\n"
    "  versions                   every version of the chain with its size\n"
    "\n"
    "Exit status: 0 success, 1 usage or write error, 2 wrong size, unknown\n"
    "version or unreadable file. Progress and messages go to standard error.\n";

void PrintLogLine(int severity, const char* text) {
  std::fprintf(stderr, "  [%d] %s\n", severity, text);
}

bool ParseVersion(const char* text, uint32_t* version) {
  std::string digits = text;
  if (digits.size() > 1 && (digits[0] == 'v' || digits[0] == 'V')) {
    digits.erase(0, 1);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
  }
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  *version = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

// The chain entry of a version given on the command line, or null after a message.
const MigrationEntry* KnownVersion(const char* text, uint32_t* version) {
  if (!ParseVersion(text, version)) {
    std::fprintf(stderr, "settings-tool: '%s' is not a version (hexadecimal, e.g. v10241122)\n",
                 text);
    return nullptr;
  }
  const MigrationEntry* entry = settings::FindSettingsEntry(*version);
  if (entry == nullptr || *version == 0) {
    std::fprintf(stderr, "settings-tool: unknown version v%08X (see 'settings-tool versions')\n",
                 *version);
    return nullptr;
  }
  return entry;
}

size_t IndexOf(const MigrationEntry* entry) {
  return static_cast<size_t>(entry - settings::SettingsMigrations().entries);
}

// Whether every step of the walk from one entry to another is in this build
// (entry 1's down is empty by design, but no walk ends at entry 0).
bool WalkAvailable(size_t from, size_t to) {
  const MigrationTable& table = settings::SettingsMigrations();
  for (size_t k = from + 1; k <= to; ++k) {
    if (table.entries[k].up == nullptr) {
      std::fprintf(stderr, "settings-tool: the up step to v%08X is not in this build\n",
                   table.entries[k].version);
      return false;
    }
  }
  for (size_t k = from; k > to; --k) {
    if (table.entries[k].down == nullptr) {
      std::fprintf(stderr, "settings-tool: the down step from v%08X is not in this build\n",
                   table.entries[k].version);
      return false;
    }
  }
  return true;
}

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  std::string error;
  if (!ReadWholeFile(path, bytes, &error)) {
    std::fprintf(stderr, "settings-tool: cannot read %s: %s\n", path, error.c_str());
    return false;
  }
  return true;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  if (!WriteWholeFile(path, bytes, nullptr)) {
    std::fprintf(stderr, "settings-tool: cannot write %s\n", path);
    return false;
  }
  return true;
}

// Runs the engine's walk on one record.
MigrationResult Walk(uint32_t from, uint32_t to, const std::vector<uint8_t>& input,
                     std::vector<uint8_t>* output) {
  output->assign(settings::FindSettingsEntry(to)->size, 0);
  settings::CopyTarget target{output->data(), output->size()};
  return settings::DataMigrations::Migrate(from, to, settings::SettingsMigrations(),
                                           input.empty() ? nullptr : input.data(), input.size(),
                                           &target, &settings::CopyRecord);
}

// The fresh record of a version, or an exit status.
int FreshRecord(const char* version_text, uint32_t* version, std::vector<uint8_t>* record) {
  const MigrationEntry* entry = KnownVersion(version_text, version);
  if (entry == nullptr) return kBadInput;
  if (!WalkAvailable(0, IndexOf(entry))) return kBadInput;
  if (Walk(0, *version, {}, record) != MigrationResult::kConverted) {
    std::fprintf(stderr, "settings-tool: the migration engine failed\n");
    return kBadInput;
  }
  return 0;
}

int Fresh(int argc, char** argv) {
  if (argc != 2) return kWrongArguments;
  uint32_t version = 0;
  std::vector<uint8_t> record;
  if (int status = FreshRecord(argv[0], &version, &record)) return status;
  if (!WriteFile(argv[1], record)) return kUsage;
  std::fprintf(stderr, "settings-tool: wrote the fresh record of v%08X (%zu bytes) to %s\n",
               version, record.size(), argv[1]);
  return 0;
}

int Convert(int argc, char** argv) {
  if (argc != 4) return kWrongArguments;
  uint32_t from = 0, to = 0;
  const MigrationEntry* from_entry = KnownVersion(argv[0], &from);
  if (from_entry == nullptr) return kBadInput;
  const MigrationEntry* to_entry = KnownVersion(argv[1], &to);
  if (to_entry == nullptr) return kBadInput;
  std::vector<uint8_t> input;
  if (!ReadFile(argv[2], &input)) return kBadInput;
  if (input.size() != from_entry->size) {
    std::fprintf(stderr, "settings-tool: %s is %zu bytes, a record of v%08X is %u\n", argv[2],
                 input.size(), from, from_entry->size);
    return kBadInput;
  }
  std::vector<uint8_t> output = input;
  if (from != to) {
    if (!WalkAvailable(IndexOf(from_entry), IndexOf(to_entry))) return kBadInput;
    if (Walk(from, to, input, &output) != MigrationResult::kConverted) {
      std::fprintf(stderr, "settings-tool: the migration engine failed\n");
      return kBadInput;
    }
  }
  if (!WriteFile(argv[3], output)) return kUsage;
  std::fprintf(stderr, "settings-tool: converted v%08X (%u bytes) to v%08X (%u bytes): %s\n",
               from, from_entry->size, to, to_entry->size, argv[3]);
  return 0;
}

std::string Text(const uint8_t* field, size_t width) {
  return std::string(reinterpret_cast<const char*>(field),
                     strnlen(reinterpret_cast<const char*>(field), width));
}

void ShowFields(uint32_t version, const std::vector<uint8_t>& record) {
  std::printf("version            v%08X\nsize               %zu\n", version, record.size());
  if (version == settings::kSettingsRecordVersion &&
      record.size() == settings::kSettingsRecordSize) {
    const uint8_t* r = record.data();
    std::printf("syslog server      \"%s\"\n",
                Text(r + settings::kSyslogServerOffset, settings::kSyslogServerSize).c_str());
    std::printf("syslog protocol    \"%s\"\n",
                Text(r + settings::kSyslogProtocolOffset, settings::kSyslogProtocolSize).c_str());
    std::printf("syslog level       %u\n", r[settings::kSyslogLevelOffset]);
    std::printf("model name         \"%s\"\n",
                Text(r + settings::kModelNameOffset, settings::kModelNameSize).c_str());
    std::printf("STUN server        \"%s\"\n",
                Text(r + settings::kStunServerOffset, settings::kStunServerSize).c_str());
  } else if (version == 0x4167 && record.size() == 16372) {
    std::printf("syslog server      \"%s\"\n", Text(&record[9636], 96).c_str());
    std::printf("syslog protocol    \"%s\"\n", Text(&record[9732], 4).c_str());
    std::printf("maker name         \"%s\"\n", Text(&record[10312], 256).c_str());
  } else {
    std::printf("(no field names known for this layout)\n");
  }
}

// A stored file's record and version, or an exit status.
int ReadStored(const std::string& path, uint32_t* version, std::vector<uint8_t>* record) {
  StoredFileCheck check = CheckStoredFile(path);
  if (!check.exists) {
    std::fprintf(stderr, "settings-tool: cannot read %s\n", path.c_str());
    return kBadInput;
  }
  if (!check.head_valid || !check.checksum_matches) {
    std::fprintf(stderr, "settings-tool: %s is not an intact storage file\n", path.c_str());
    return kBadInput;
  }
  std::vector<uint8_t> file;
  if (!ReadFile(path.c_str(), &file)) return kBadInput;
  record->assign(file.end() - check.size, file.end());
  *version = check.version;
  return 0;
}

int Info(int argc, char** argv) {
  if (argc != 1) return kWrongArguments;
  StoredFileCheck check = CheckStoredFile(argv[0]);
  if (!check.exists) {
    std::fprintf(stderr, "settings-tool: cannot read %s\n", argv[0]);
    return kBadInput;
  }
  if (!check.head_valid) {
    std::printf("%s: not a storage file, or its head is damaged\n", argv[0]);
    return kBadInput;
  }
  const MigrationEntry* entry = settings::FindSettingsEntry(check.version);
  std::printf("version            v%08X%s\n", check.version,
              entry ? "" : " (not in this build's chain)");
  std::printf("size               %u%s\n", check.size,
              entry == nullptr || check.version == 0 ? ""
              : entry->size == 0 || check.size % entry->size != 0 ? " (does not fit its version)"
              : check.size == entry->size ? "" : " (several records)");
  std::printf("checksum           %08X %s\n", check.checksum,
              !check.length_matches ? "(file length disagrees with the head)"
              : check.checksum_matches ? "ok" : "BAD");
  return check.checksum_matches ? 0 : kBadInput;
}

int Show(int argc, char** argv) {
  uint32_t version = 0;
  std::vector<uint8_t> record;
  if (argc == 2 && std::strcmp(argv[0], "--version") == 0) {
    if (int status = FreshRecord(argv[1], &version, &record)) return status;
  } else if (argc == 1) {
    if (CheckStoredFile(argv[0]).head_valid) {
      if (int status = ReadStored(argv[0], &version, &record)) return status;
    } else {
      if (!ReadFile(argv[0], &record)) return kBadInput;
      if (record.size() != settings::kSettingsRecordSize) {
        std::fprintf(stderr,
                     "settings-tool: %s is neither a storage file nor a raw record of v%08X "
                     "(%u bytes)\n",
                     argv[0], settings::kSettingsRecordVersion, settings::kSettingsRecordSize);
        return kBadInput;
      }
      version = settings::kSettingsRecordVersion;
    }
  } else {
    return kWrongArguments;
  }
  ShowFields(version, record);
  return 0;
}

int Store(int argc, char** argv) {
  bool unchecked = argc > 0 && std::strcmp(argv[0], "--unchecked") == 0;
  if (unchecked) {
    --argc;
    ++argv;
  }
  if (argc != 3) return kWrongArguments;
  uint32_t version = 0;
  if (unchecked) {
    if (!ParseVersion(argv[0], &version)) {
      std::fprintf(stderr, "settings-tool: '%s' is not a version\n", argv[0]);
      return kBadInput;
    }
  }
  const MigrationEntry* entry = unchecked ? nullptr : KnownVersion(argv[0], &version);
  if (!unchecked && entry == nullptr) return kBadInput;
  std::vector<uint8_t> input;
  if (!ReadFile(argv[1], &input)) return kBadInput;
  if (entry != nullptr && input.size() != entry->size) {
    std::fprintf(stderr, "settings-tool: %s is %zu bytes, a record of v%08X is %u\n", argv[1],
                 input.size(), version, entry->size);
    return kBadInput;
  }
  if (StoreToFileStorageIn(argv[2], version, settings::kSettingsStorageName, input.data(),
                           static_cast<uint32_t>(input.size())) == 0) {
    std::fprintf(stderr, "settings-tool: cannot store into %s\n", argv[2]);
    return kUsage;
  }
  std::fprintf(stderr, "settings-tool: stored v%08X (%zu bytes) as %s\n", version, input.size(),
               StorageFilePath(argv[2], settings::kSettingsStorageName).c_str());
  return 0;
}

int Load(int argc, char** argv) {
  if (argc != 2) return kWrongArguments;
  std::vector<uint8_t> record(settings::kSettingsRecordSize, 0);
  std::fprintf(stderr, "settings-tool: loading %s from %s\n", settings::kSettingsStorageName,
               argv[0]);
  const MigrationResult result = settings::DataMigrations::MigrateFromStorageIn(
      argv[0], settings::kSettingsStorageName, settings::kSettingsRecordVersion,
      settings::SettingsMigrations(), record.data(), record.size());
  // The line shows the engine's own number beside its meaning.
  const int number = static_cast<int>(result);
  static const char* const kMeaning[] = {"failed", "migrated or rebuilt", "taken unchanged"};
  std::fprintf(stderr, "settings-tool: result %d (%s)\n", number,
               kMeaning[static_cast<size_t>(number)]);
  if (result == MigrationResult::kFailed) return kBadInput;
  if (!WriteFile(argv[1], record)) return kUsage;
  return 0;
}

int Versions(int argc, char**) {
  if (argc != 0) return kWrongArguments;
  const MigrationTable& table = settings::SettingsMigrations();
  for (size_t k = 1; k < table.count; ++k) {
    const MigrationEntry& e = table.entries[k];
    std::printf("%2zu v%08X %5u%s\n", k, e.version, e.size,
                k >= 2 && e.up == nullptr ? " (steps not in this build)" : "");
  }
  return 0;
}

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};
constexpr Command kCommands[] = {{"fresh", Fresh}, {"convert", Convert}, {"info", Info},
                                 {"show", Show},   {"store", Store},     {"load", Load},
                                 {"versions", Versions}};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? kUsage : 0;
  }
  SetLogObserver(&PrintLogLine);
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    int status = command.run(argc - 2, argv + 2);
    if (status != kWrongArguments) return status;
    std::fprintf(stderr, "settings-tool: wrong arguments for '%s' (see --help)\n", argv[1]);
    return kUsage;
  }
  std::fprintf(stderr, "settings-tool: unknown command '%s' (see --help)\n", argv[1]);
  return kUsage;
}
