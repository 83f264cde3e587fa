// settings-tool: builds, converts, inspects, compares and stores settings
// records the way the service's migration engine and storage see them.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "platform/file_storage.h"
#include "settings/data_migrations.h"
#include "settings/settings_migrations.h"
#include "settings/settings_record.h"
#include "toolkit/cli.h"
#include "toolkit/engine_log_echo.h"
#include "toolkit/record_diff.h"
#include "toolkit/settings_fields.h"
#include "toolkit/settings_input.h"
#include "toolkit/stored_file_check.h"

namespace {

using settings::MigrationEntry;
using settings::MigrationResult;
using settings::MigrationTable;
using Json = nlohmann::ordered_json;
using Source = SettingsRecordInput::Source;

// Names the tool in the command table and in the messages it prints; Report puts it before the
// colon of its line on standard error.
constexpr const char* kTool = "settings-tool";

// The fixed forms `fresh` and `convert` keep the statuses they have always
// had: 1 for wrong arguments and a failed write, 2 for a wrong size, an
// unknown version or an unreadable file.
constexpr int kFixedWrongArguments = 1;
// Shares the value 1 with kFixedWrongArguments, so a script cannot tell the two apart by status;
// only the message does.
constexpr int kFixedWriteFailed = 1;
// Fresh and Convert return this in place of whatever status the record helpers gave, which keeps a
// helper's own numbering out of the fixed forms.
constexpr int kFixedBadInput = 2;

// The command table pairs each id with an option name, and Has and ValueOf look options up by id.
// The same id serves several commands, such as kJson for info, show, diff and versions.
enum OptionId : int { kJson = cli::kFirstOptionId, kAs, kFresh, kUnchecked };

// Text that may hold any bytes (a record's texts are not checked): invalid
// UTF-8 is replaced, never thrown about.
void PrintJson(const Json& value) {
  std::printf("%s\n", value.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// Tells only that the option was given. It serves the switches that carry no value; ValueOf serves
// those that do.
bool Has(const cli::Arguments& arguments, int id) {
  for (const auto& option : arguments.options)
    if (option.first == id) return true;
  return false;
}

// The last value of an option, if given.
std::optional<std::string> ValueOf(const cli::Arguments& arguments, int id) {
  std::optional<std::string> value;
  // The loop does not stop at a match, so a repeated option overwrites the earlier one: --as with
  // 10241122 and then another version yields the second.
  for (const auto& option : arguments.options)
    if (option.first == id) value = option.second;
  return value;
}

// Prints the failure itself, so a caller that gets false only picks its exit status. The result of
// cli::Fail is dropped because the fixed forms and load each choose their own status.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (WriteWholeFile(path, bytes, &error)) return true;
  cli::Fail(kTool, "cannot write " + path + ": " + error);
  return false;
}

// A failure as the command reports it: one line on standard error and, with
// --json, one object on standard output, also for a record whose version
// the call must name (its size fits several) or an unknown --as.
int Report(int status, const std::string& message, bool json, const std::string& given) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, here
  // with the keys given and error. The same rule shapes the other braced objects in this tool.
  if (json) PrintJson({{"given", given}, {"error", message}});
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return status;
}

// The wording for people; SourceKey gives the matching words for JSON. A new Source value needs a
// case in both.
std::string SourceText(const SettingsRecordInput& input) {
  switch (input.source) {
    case Source::kStoredFile: return "stored file " + input.given;
    case Source::kRawRecord:
      return "raw record " + input.given + (input.version_by_size ? " (its version told by its size)" : "");
    case Source::kFreshRecord: return "fresh record";
  }
  // Reached only when the value matches no case. With no default in the switch, a compiler that
  // warns about unhandled enumerators can point here when Source grows.
  return "";
}

// These strings are part of the JSON output of show and diff, so changing one breaks scripts that
// compare against it.
const char* SourceKey(Source source) {
  switch (source) {
    case Source::kStoredFile: return "storedFile";
    case Source::kRawRecord: return "rawRecord";
    case Source::kFreshRecord: return "freshRecord";
  }
  return "";
}

// Text and byte fields are read over the given width, while an integer is read by its kind alone.
// The kind and the width of a field therefore have to agree. Text goes in unchecked, which
// PrintJson copes with when it prints.
Json FieldJson(FieldKind kind, const uint8_t* bytes, size_t width) {
  switch (kind) {
    case FieldKind::kText: return FieldText(bytes, width);
    case FieldKind::kBytes: return HexBytes(bytes, width);
    default: return FieldInteger(kind, bytes);
  }
}

// --- fresh and convert: the fixed forms -----------------------------------

int Fresh(const cli::Arguments& arguments) {
  // Indexing without a count test relies on the command table, which asks for exactly two
  // operands.
  const std::string& out = arguments.operands[1];
  uint32_t version = 0;
  std::string error;
  SettingsRecordInput fresh;
  // The || keeps FreshSettingsRecord from running on a version that was turned down. Whichever
  // call fails leaves its reason in error, so one branch reports both.
  if (KnownRecordVersion(arguments.operands[0], &version, &error) != cli::kSuccess ||
      FreshSettingsRecord(version, &fresh, &error) != cli::kSuccess) {
    EngineLogEcho::Flush();
    cli::Fail(kTool, error);
    return kFixedBadInput;
  }
  EngineLogEcho::Flush();
  // The file is touched only once the record is complete, so an unknown version leaves an existing
  // OUT as it was.
  if (!WriteFile(out, fresh.bytes)) return kFixedWriteFailed;
  cli::Note(kTool, "wrote the fresh record of " + VersionName(version) + " (" + std::to_string(fresh.bytes.size()) +
                       " bytes) to " + out);
  return cli::kSuccess;
}

int Convert(const cli::Arguments& arguments) {
  const std::vector<std::string>& operand = arguments.operands;
  uint32_t from = 0, to = 0;
  std::string error;
  // Every failure before the write leaves through here: flush the engine's messages, print the
  // reason, return 2. Capturing by reference is fine because the lambda is used only within this
  // call.
  auto bad_input = [&](const std::string& message) {
    EngineLogEcho::Flush();
    cli::Fail(kTool, message);
    return kFixedBadInput;
  };
  // Both versions are checked before any file is read, so a wrong version is reported even when IN
  // is missing too.
  if (KnownRecordVersion(operand[0], &from, &error) != cli::kSuccess) return bad_input(error);
  if (KnownRecordVersion(operand[1], &to, &error) != cli::kSuccess) return bad_input(error);
  std::vector<uint8_t> input;
  if (!ReadWholeFile(operand[2], &input, &error)) return bad_input("cannot read " + operand[2] + ": " + error);
  // Dereferenced without a null test: this relies on KnownRecordVersion accepting only versions
  // that have an entry in the chain.
  const uint32_t from_size = settings::FindSettingsEntry(from)->size;
  // IN is taken as a bare record and must match to the byte. With an entry size of 200, a file of
  // 199 or 201 bytes is refused rather than cut or padded.
  if (input.size() != from_size)
    return bad_input(operand[2] + " is " + std::to_string(input.size()) + " bytes, a record of " + VersionName(from) +
                     " is " + std::to_string(from_size));
  std::vector<uint8_t> output;
  // The result goes to a separate buffer and is written further down only on success, so a failed
  // conversion leaves OUT alone and IN and OUT may name the same file.
  if (ConvertSettingsRecord(from, to, input, &output, &error) != cli::kSuccess) return bad_input(error);
  EngineLogEcho::Flush();
  if (!WriteFile(operand[3], output)) return kFixedWriteFailed;
  cli::Note(kTool, "converted " + VersionName(from) + " (" + std::to_string(input.size()) + " bytes) to " +
                       VersionName(to) + " (" + std::to_string(output.size()) + " bytes): " + operand[3]);
  return cli::kSuccess;
}

// Why a file cannot be read: the system's reason.
std::string WhyUnreadable(const std::string& path) {
  struct stat status;
  // errno has to be read straight after the failed stat, before another call can overwrite it.
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  // A folder passes stat, so the reason is supplied by hand in the system's own wording for
  // EISDIR.
  if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
  std::vector<uint8_t> unused;
  // Stands as the answer for pipes, sockets and devices. They are not opened for a reason, since
  // reading a pipe, for one, could block.
  std::string reason = "not a regular file";
  if (S_ISREG(status.st_mode)) (void)ReadWholeFile(path, &unused, &reason);  // for the reason only
  return reason;
}

// Empty when path is a folder, else why it is not one.
std::string NotAFolder(const std::string& path) {
  struct stat status;
  // A missing path yields the system's reason, so a non-empty answer covers both "not there" and
  // "there, but something else". Load tests PathExists first to tell these apart. stat follows
  // links, so a link to a folder counts as a folder.
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  return S_ISDIR(status.st_mode) ? "" : "it is not a folder";
}

// --- info ------------------------------------------------------------------

int Info(const cli::Arguments& arguments) {
  const bool json = Has(arguments, kJson);
  const std::string& path = arguments.operands[0];
  const StoredFileCheck check = CheckStoredFile(path);
  if (!check.exists) return Report(cli::kFailure, "cannot read " + path + ": " + WhyUnreadable(path), json, path);
  // The version is looked up only when the head is valid; otherwise entry stays null, and known,
  // fits and several all become false.
  const MigrationEntry* entry = check.head_valid ? settings::FindSettingsEntry(check.version) : nullptr;
  // Version 0 counts as unknown even if the table has an entry for it.
  const bool known = entry != nullptr && check.version != 0;
  const bool fits = known && check.size == entry->size;
  // Testing the entry size against 0 first keeps the remainder from dividing by zero. With an
  // entry size of 200, a stored size of 600 counts as several records, 500 as neither fitting nor
  // several, and 200 is handled by fits.
  const bool several = known && entry->size != 0 && check.size % entry->size == 0 && check.size > entry->size;
  // Decides the exit status, and looks only at the head and the checksum. A file of an unknown
  // version or an odd size can still be intact and exit with 0.
  const bool intact = check.head_valid && check.checksum_matches;

  if (json) {
    Json out = {{"given", path}, {"storageFile", check.storage_magic}, {"headValid", check.head_valid}};
    // Without a valid head these keys are left out altogether, so a reader of the JSON must test
    // headValid before using version or size.
    if (check.head_valid) {
      out["version"] = VersionName(check.version);
      out["versionKnown"] = known;
      out["size"] = check.size;
      // An entry size of 200 gives 1 for 200 bytes, 3 for 600 and 0 for 500. An unknown version
      // also gives 0, because fits and several both need a known one.
      out["records"] = fits ? 1u : several ? check.size / entry->size : 0u;
      out["lengthMatches"] = check.length_matches;
      char checksum[16];
      // Eight digits with leading zeros and the terminator take 9 of the 16 bytes. As a string,
      // the value looks the same here as in the text output.
      std::snprintf(checksum, sizeof checksum, "%08X", check.checksum);
      out["checksum"] = checksum;
      out["checksumMatches"] = check.checksum_matches;
    }
    out["intact"] = intact;
    PrintJson(out);
    return intact ? cli::kSuccess : cli::kFailure;
  }
  // The text form stops here with a single line, because the lines below print values that come
  // from the head.
  if (!check.head_valid) {
    std::printf("%s: %s\n", path.c_str(),
                check.storage_magic ? "a damaged storage file: its head does not hold"
                                    : "not a storage file, or its head is damaged");
    return cli::kFailure;
  }
  std::printf("version            %s%s\n", VersionName(check.version).c_str(),
              known ? "" : " (not in this build's chain)");
  // An unknown version gets no remark on its size, as there is no entry to measure it against.
  std::printf("size               %u%s\n", check.size,
              !known || fits ? "" : several ? " (several records)" : " (does not fit its version)");
  // A length that disagrees with the head is named first; ok or BAD appears only when the length
  // agrees.
  std::printf("checksum           %08X %s\n", check.checksum,
              !check.length_matches ? "(file length disagrees with the head)"
              : check.checksum_matches ? "ok" : "BAD");
  return intact ? cli::kSuccess : cli::kFailure;
}

// --- show and diff ---------------------------------------------------------

bool PathExists(const std::string& path) {
  struct stat status;
  // Any failure of stat counts as absent, including a parent folder that may not be searched.
  return ::stat(path.c_str(), &status) == 0;
}

// The record of a `diff` operand: a file, or a version (its fresh record)
// where no file of that name exists.
int ReadInput(const std::string& given, std::optional<uint32_t> as, SettingsRecordInput* input, std::string* error) {
  uint32_t version = 0;
  // A file wins over a version of the same spelling: 10241122 means the fresh record only while no
  // such file exists. A missing path that does not parse as a version falls through to the file
  // reader, which reports it.
  if (!PathExists(given) && ParseRecordVersion(given, &version)) {
    // The parse above judged only the form. This call checks the version against the chain, so a
    // well-formed but unknown version is reported as such and not as a missing file.
    const int status = KnownRecordVersion(given, &version, error);
    return status != cli::kSuccess ? status : FreshSettingsRecord(version, input, error);
  }
  return ReadSettingsRecordFile(given, as, input, error);
}

// The version given with --as, checked; status in *status when it is wrong.
bool AsVersion(const cli::Arguments& arguments, std::optional<uint32_t>* as, std::string* error, int* status) {
  // Returns true with *as left empty when the option is absent, so callers must treat an empty *as
  // as "not named". On false, both *status and *error are set, ready for Report.
  const std::optional<std::string> text = ValueOf(arguments, kAs);
  if (!text) return true;
  uint32_t version = 0;
  *status = KnownRecordVersion(*text, &version, error);
  if (*status != cli::kSuccess) return false;
  *as = version;
  return true;
}

int Show(const cli::Arguments& arguments) {
  const bool json = Has(arguments, kJson);
  const std::optional<std::string> fresh = ValueOf(arguments, kFresh);
  // The two sides are equal when both a FILE and --fresh are given or when neither is, and both
  // cases are wrong. The table cannot express this, so it allows 0 to 1 operands. Past this test,
  // operands[0] exists whenever fresh is empty.
  if (fresh.has_value() == (arguments.operands.size() == 1))
    return cli::BadUsage(kTool, "show takes one FILE or --fresh VERSION (see 'settings-tool show --help')");
  const std::string given = fresh ? *fresh : arguments.operands[0];

  std::string error;
  int status = cli::kSuccess;
  std::optional<uint32_t> as;
  SettingsRecordInput input;
  if (!AsVersion(arguments, &as, &error, &status)) return Report(status, error, json, given);
  if (fresh) {
    uint32_t version = 0;
    status = KnownRecordVersion(*fresh, &version, &error);
    if (status == cli::kSuccess) status = FreshSettingsRecord(version, &input, &error);
  } else {
    status = ReadSettingsRecordFile(given, as, &input, &error);
  }
  std::vector<uint8_t> record;
  // Runs for a record of the current version too, so record is filled the same way in each case.
  // The fields below are read from record, while the version and size shown are those of input.
  if (status == cli::kSuccess)
    status = ConvertSettingsRecord(input.version, settings::kSettingsRecordVersion, input.bytes, &record, &error);
  // One flush covers the reading and the conversion, whether they succeeded or not, and comes
  // before the tool's own lines.
  EngineLogEcho::Flush();
  if (status != cli::kSuccess) return Report(status, error, json, given);
  const bool converted = input.version != settings::kSettingsRecordVersion;
  if (converted)
    cli::Note(kTool, "converted " + VersionName(input.version) + " to " + VersionName(settings::kSettingsRecordVersion) +
                         " to show its fields");

  if (json) {
    Json fields = Json::object();
    // The offsets belong to the current layout, which is why they index the converted record and
    // not input.bytes.
    for (const NamedField& field : CurrentLayoutFields())
      if (field.shown) fields[field.json_key] = FieldJson(field.kind, &record[field.offset], field.width);
    Json out = {{"source", SourceKey(input.source)}, {"given", given}, {"version", VersionName(input.version)},
                {"size", input.bytes.size()}};
    // Present for raw records only: the version of the other two sources is not inferred from a
    // size.
    if (input.source == Source::kRawRecord) out["versionBySize"] = input.version_by_size;
    out["shownAs"] = VersionName(settings::kSettingsRecordVersion);
    out["converted"] = converted;
    out["fields"] = fields;
    PrintJson(out);
    return cli::kSuccess;
  }
  std::printf("source             %s\n", SourceText(input).c_str());
  std::printf("version            %s\nsize               %zu\n", VersionName(input.version).c_str(),
              input.bytes.size());
  if (converted)
    std::printf("shown as           %s (converted by the engine's steps)\n",
                VersionName(settings::kSettingsRecordVersion).c_str());
  // The name column is 19 characters wide, like the labels printed above it, so the values line
  // up.
  for (const NamedField& field : CurrentLayoutFields())
    if (field.shown)
      std::printf("%-19s%s\n", field.name, FieldValueText(field.kind, &record[field.offset], field.width).c_str());
  return cli::kSuccess;
}

int Diff(const cli::Arguments& arguments) {
  const bool json = Has(arguments, kJson);
  std::string error;
  int status = cli::kSuccess;
  std::optional<uint32_t> as;
  if (!AsVersion(arguments, &as, &error, &status)) return Report(status, error, json, arguments.operands[0]);
  SettingsRecordInput inputs[2];
  // Both operands share the one --as value, and the first that cannot be read ends the command, so
  // at most one error is reported.
  for (int i = 0; i < 2; ++i) {
    const std::string& given = arguments.operands[static_cast<size_t>(i)];
    status = ReadInput(given, as, &inputs[i], &error);
    if (status != cli::kSuccess) {
      EngineLogEcho::Flush();
      return Report(status, error, json, given);
    }
  }
  // Records of one version compare as they are; of two versions, in the
  // current layout, since bytes of two layouts say nothing to each other.
  const bool same_version = inputs[0].version == inputs[1].version;
  // Two records of the same older version stay in that older layout. One older and one current
  // record are both brought to the current layout.
  const uint32_t layout = same_version ? inputs[0].version : settings::kSettingsRecordVersion;
  std::vector<uint8_t> records[2];
  for (int i = 0; i < 2; ++i) {
    // For records of one version, the source and target versions are equal here. Either way both
    // results end up in the same layout, which lets one offset address both.
    status = ConvertSettingsRecord(inputs[i].version, layout, inputs[i].bytes, &records[i], &error);
    if (status != cli::kSuccess) {
      EngineLogEcho::Flush();
      return Report(status, error, json, inputs[i].given);
    }
  }
  EngineLogEcho::Flush();
  // The field table describes the current layout only. For two records of one older version
  // DiffRecords gets a null table, since the names would be attached to the wrong bytes.
  const bool named = layout == settings::kSettingsRecordVersion;
  const std::vector<RecordChange> changes = DiffRecords(records[0], records[1], named ? &CurrentLayoutFields() : nullptr);

  if (json) {
    Json sides = Json::array();
    for (const SettingsRecordInput& input : inputs)
      sides.push_back({{"source", SourceKey(input.source)}, {"given", input.given}, {"version", VersionName(input.version)}});
    Json list = Json::array();
    for (const RecordChange& change : changes) {
      Json item = {{"offset", change.offset}, {"width", change.width}};
      // A difference without a known name gives null, so the key is present in each item and no
      // name has to be made up.
      item["field"] = change.name.empty() ? Json(nullptr) : Json(change.name);
      item["a"] = FieldJson(change.kind, &records[0][change.offset], change.width);
      item["b"] = FieldJson(change.kind, &records[1][change.offset], change.width);
      list.push_back(item);
    }
    PrintJson({{"a", sides[0]}, {"b", sides[1]}, {"comparedAs", VersionName(layout)}, {"converted", !same_version},
               {"identical", changes.empty()}, {"changes", list}});
    // Differences are not a failure: unlike the usual diff command, this returns success either
    // way, and a script has to read identical.
    return cli::kSuccess;
  }
  std::printf("a                  %s, %s\n", SourceText(inputs[0]).c_str(), VersionName(inputs[0].version).c_str());
  std::printf("b                  %s, %s\n", SourceText(inputs[1]).c_str(), VersionName(inputs[1].version).c_str());
  std::printf("compared as        %s%s\n", VersionName(layout).c_str(),
              same_version ? "" : " (converted to the current layout)");
  // Explains the dashes that the field column shows in this case.
  if (!named) std::printf("(field names are known for %s only)\n", VersionName(settings::kSettingsRecordVersion).c_str());
  if (changes.empty()) {
    std::printf("identical\n");
    return cli::kSuccess;
  }
  // The widths 6, 5 and 26 match those of the row format below and have to change together.
  std::printf("%6s %5s  %-26s %s\n", "offset", "width", "field", "a -> b");
  for (const RecordChange& change : changes) {
    std::printf("%6zu %5zu  %-26s %s -> %s\n", change.offset, change.width,
                change.name.empty() ? "-" : change.name.c_str(),
                FieldValueText(change.kind, &records[0][change.offset], change.width).c_str(),
                FieldValueText(change.kind, &records[1][change.offset], change.width).c_str());
  }
  std::printf("%zu difference%s\n", changes.size(), changes.size() == 1 ? "" : "s");
  return cli::kSuccess;
}

// --- store, load, versions -------------------------------------------------

int Store(const cli::Arguments& arguments) {
  const bool unchecked = Has(arguments, kUnchecked);
  const std::string &version_text = arguments.operands[0], &in = arguments.operands[1], &dir = arguments.operands[2];
  uint32_t version = 0;
  std::string error;
  // With --unchecked the version only has to parse; otherwise it must also be in the chain. Either
  // failure is treated as bad usage, before any file is read.
  if (unchecked) {
    if (!ParseRecordVersion(version_text, &version))
      return cli::BadUsage(kTool, "'" + version_text + "' is not a version");
  } else if (KnownRecordVersion(version_text, &version, &error) != cli::kSuccess) {
    return cli::BadUsage(kTool, error);
  }
  std::vector<uint8_t> input;
  if (!ReadWholeFile(in, &input, &error)) return cli::Fail(kTool, "cannot read " + in + ": " + error);
  // A null entry is what switches the size test off, so --unchecked lets any size through.
  const MigrationEntry* entry = unchecked ? nullptr : settings::FindSettingsEntry(version);
  if (entry != nullptr && input.size() != entry->size)
    return cli::Fail(kTool, in + " is " + std::to_string(input.size()) + " bytes, a record of " + VersionName(version) +
                                " is " + std::to_string(entry->size));
  // A mistyped DIR would otherwise become a new folder the service never reads.
  if (const std::string why = NotAFolder(dir); !why.empty())
    return cli::Fail(kTool, "cannot store into " + dir + ": " + why + " (store creates no folder)");
  // StoreToFileStorageIn signals failure with 0. It runs last, after the version, the size and the
  // folder have been checked, so a refused call stores nothing.
  if (StoreToFileStorageIn(dir, version, settings::kSettingsStorageName, input.data(),
                           static_cast<uint32_t>(input.size())) == 0)
    return cli::Fail(kTool, "cannot store into " + dir);
  cli::Note(kTool, "stored " + VersionName(version) + " (" + std::to_string(input.size()) + " bytes) as " +
                       StorageFilePath(dir, settings::kSettingsStorageName));
  return cli::kSuccess;
}

int Load(const cli::Arguments& arguments) {
  const std::string &dir = arguments.operands[0], &out = arguments.operands[1];
  // Used for the tool's own look at the file and for its messages; the engine is given the folder
  // and the storage name instead.
  const std::string stored = StorageFilePath(dir, settings::kSettingsStorageName);
  // A missing folder is nothing stored, as for the service; a file in its
  // place is a mistake, not a device without settings.
  if (PathExists(dir) && !NotAFolder(dir).empty())
    return cli::Fail(kTool, "cannot load from " + dir + ": it is not a folder");
  // The check comes before the engine runs, so it describes the file as the engine will find it.
  const StoredFileCheck check = CheckStoredFile(stored);
  const bool too_large =
      check.head_valid && check.size > settings::DataMigrations::LargestRecord(settings::SettingsMigrations());
  // A file that does not exist is not damaged: that is the ordinary case of nothing stored. One
  // with a sound head and checksum still counts as damaged when its size exceeds the largest
  // record in the chain.
  const bool damaged = check.exists && (!(check.head_valid && check.checksum_matches) || too_large);
  cli::Note(kTool, std::string("loading ") + settings::kSettingsStorageName + " from " + dir);
  // The reasons are tried in order, and the first that holds is named. The size and length tests
  // mean something only once the head is known to hold, and the checksum is what remains when the
  // others pass.
  if (damaged)
    cli::Note(kTool, stored + " is damaged (" +
                         (!check.head_valid        ? "its head does not hold"
                          : too_large              ? "its size is larger than any record"
                          : !check.length_matches ? "its length disagrees with its head"
                                                  : "its checksum does not match") +
                         "): the service reads nothing from it and rebuilds the initial defaults");

  // Sized for the current version, since that is the target the engine is asked for, whatever
  // version was stored.
  std::vector<uint8_t> record(settings::kSettingsRecordSize, 0);
  const MigrationResult result = settings::DataMigrations::MigrateFromStorageIn(
      dir, settings::kSettingsStorageName, settings::kSettingsRecordVersion, settings::SettingsMigrations(),
      record.data(), record.size());
  EngineLogEcho::Flush();
  // The line shows the engine's own number beside its meaning.
  const int number = static_cast<int>(result);
  // Indexed by the numeric value of MigrationResult, so the texts must stay in the order of that
  // enum, and a further result needs a further text.
  static const char* const kMeaning[] = {"failed", "migrated or rebuilt", "taken unchanged"};
  // The engine's result alone does not tell an ordinary migration from a rebuild after damage; the
  // earlier check of the file does.
  const std::string meaning = damaged && result == MigrationResult::kConverted
                                  ? "rebuilt from the initial defaults: the stored file is damaged"
                                  : kMeaning[static_cast<size_t>(number)];
  cli::Note(kTool, "result " + std::to_string(number) + " (" + meaning + ")");
  // A failed run leaves OUT untouched, so a half-filled buffer is never saved.
  if (result == MigrationResult::kFailed) return cli::kFailure;
  if (!WriteFile(out, record)) return cli::kFailure;
  // After damage OUT is still written, with the rebuilt record, yet the status is a failure. A
  // script must not take a non-zero status to mean that OUT is missing.
  return damaged ? cli::kFailure : cli::kSuccess;
}

int Versions(const cli::Arguments& arguments) {
  const MigrationTable& table = settings::SettingsMigrations();
  if (Has(arguments, kJson)) {
    Json list = Json::array();
    // Entry 0 is left out, in line with info, which treats version 0 as unknown. The printed
    // number is the index in the table, so the list starts at 1.
    for (size_t k = 1; k < table.count; ++k) {
      const MigrationEntry& e = table.entries[k];
      // Entry 1 reports true whatever its up pointer holds; from entry 2 on, a null up means the
      // step is absent. The text form below tests the exact opposite, so the two conditions must
      // change together.
      list.push_back({{"entry", k}, {"version", VersionName(e.version)}, {"size", e.size},
                      {"stepsInBuild", k < 2 || e.up != nullptr}});
    }
    PrintJson({{"current", VersionName(settings::kSettingsRecordVersion)}, {"versions", list}});
    return cli::kSuccess;
  }
  for (size_t k = 1; k < table.count; ++k) {
    const MigrationEntry& e = table.entries[k];
    std::printf("%2zu v%08X %5u%s\n", k, e.version, e.size,
                k >= 2 && e.up == nullptr ? " (steps not in this build)" : "");
  }
  return cli::kSuccess;
}

// Each row gives the name, synopsis, summary, details, options, least and greatest operand count,
// and handler. The handlers index their operands without testing the count, so these limits must
// match what they read. In an option, true marks one that takes a value. Only fresh and convert
// add a last element, their own status for wrong arguments; the other rows leave it at its
// default.
const std::vector<cli::Command> kCommands = {
    {"fresh", "VERSION OUT", "write the record of VERSION that the initial fill and every up step to VERSION produce",
     "Exit status (a fixed form): 0 written, 1 wrong arguments or a failed write,\n"
     "2 an unknown version.\n",
     {}, 2, 2, Fresh, kFixedWrongArguments},
    {"convert", "FROM TO IN OUT", "convert one record of version FROM (IN must be exactly FROM's size) to TO, up or down",
     "Exit status (a fixed form): 0 written, 1 wrong arguments or a failed write,\n"
     "2 a wrong size, an unknown version or an unreadable file.\n",
     {}, 4, 4, Convert, kFixedWrongArguments},
    {"info", "[--json] FILE", "version, size and checksum state of a stored file",
     "  --json   one JSON object on standard output\n"
     "Exit status: 0 an intact storage file, 1 a damaged one or none, 2 bad usage.\n",
     {{"json", false, kJson}}, 1, 1, Info},
    {"show", "[--json] [--as VERSION] FILE | [--json] --fresh VERSION",
     "the known fields of a stored file, of a raw record of any version or of a fresh record",
     "A record of another version than the current one is converted to the current\n"
     "layout first (the output says so). A raw record's version is told by its size\n"
     "where only one version has that size; --as VERSION names it.\n"
     "  --json            one JSON object on standard output\n"
     "  --as VERSION      FILE is a raw record of VERSION\n"
     "  --fresh VERSION   the fresh record of VERSION\n"
     "Exit status: 0 shown, 1 unreadable, damaged or not a record, 2 bad usage.\n",
     {{"json", false, kJson}, {"as", true, kAs}, {"fresh", true, kFresh}}, 0, 1, Show},
    {"diff", "[--json] [--as VERSION] A B",
     "the fields that differ between two records, by offset, width and value",
     "A and B are each a stored file, a raw record or a VERSION (its fresh record,\n"
     "when no file of that name exists). Two records of one version are compared as\n"
     "they are; of two versions, both converted to the current layout first. Fields\n"
     "of the current layout are named where their role is known; elsewhere each run\n"
     "of differing bytes is listed. --as VERSION names the version of raw records.\n"
     "  --json   one JSON object on standard output\n"
     "Exit status: 0 compared (identical or not), 1 a record could not be read,\n"
     "2 bad usage.\n",
     {{"json", false, kJson}, {"as", true, kAs}}, 2, 2, Diff},
    {"store", "[--unchecked] VERSION IN DIR",
     "store IN as the settings record of VERSION in the storage directory DIR",
     "DIR must be a folder: store creates none.\n"
     "  --unchecked   any version and any size\n"
     "Exit status: 0 stored, 1 IN unreadable or of the wrong size, DIR not a folder or\n"
     "the store failed, 2 bad usage.\n",
     {{"unchecked", false, kUnchecked}}, 3, 3, Store},
    {"load", "DIR OUT", "what the service loads from DIR, with the engine's messages; OUT gets the current record",
     "A missing DIR is nothing stored, as for the service.\n"
     "Exit status: 0 loaded, 1 DIR is not a folder, the engine failed, OUT could not\n"
     "be written or the stored file is damaged (OUT then gets the initial defaults the\n"
     "service rebuilds), 2 bad usage.\n",
     {}, 2, 2, Load},
    {"versions", "[--json]", "every version of the chain with its size",
     "  --json   one JSON object on standard output\n", {{"json", false, kJson}}, 0, 0, Versions},
};

// Holds a pointer to kCommands, not a copy, so the table has to stay alive as long as the tool
// does; both are namespace-scope constants.
const cli::Tool kSettingsTool = {
    kTool,
    "Settings records in the layouts of this build's version chain. VERSION is\n"
    "hexadecimal: v10241122, 0x10241122 or 10241122.",
    &kCommands,
    "The fixed forms fresh and convert keep their own: 1 for wrong arguments or a\n"
    "failed write, 2 for a wrong size, an unknown version or an unreadable file.\n"
    "Progress and the engine's messages go to standard error.\n"};

}  // namespace

int main(int argc, char** argv) {
  // Must exist before RunTool starts, since the commands call the static EngineLogEcho::Flush and
  // never create an echo themselves. It is destroyed only after the command has returned its
  // status.
  EngineLogEcho echo;
  return cli::RunTool(kSettingsTool, argc, argv);
}
