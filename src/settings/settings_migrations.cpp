#include "settings/settings_migrations.h"

#include <array>

#include "settings/settings_record.h"
#include "settings/versions/history.h"
#include "settings/versions/initial_record.h"

namespace settings {

namespace {

struct VersionSize {
  uint32_t version;
  uint32_t size;
};

// Every layout the record has had, oldest first, with its size in bytes.
constexpr VersionSize kLayouts[kSettingsEntryCount] = {
    {0x00000000, 0},     {0x00004167, 16372}, {0x0000417C, 14536}, {0x0000417D, 14540},
    {0x0000417E, 14540}, {0x0000417F, 14540}, {0x00004180, 14548}, {0x00004181, 14620},
    {0x00004182, 14624}, {0x00004183, 14624}, {0x00004184, 14632}, {0x00004185, 14640},
    {0x00004186, 16176}, {0x00004187, 16180}, {0x00004188, 16192}, {0x00004189, 16196},
    {0x0000418A, 16228}, {0x0000418B, 16228}, {0x0000418C, 16232}, {0x0000418D, 16228},
    {0x0000418E, 16232}, {0x0000418F, 16240}, {0x00004190, 16240}, {0x00004191, 16308},
    {0x00004192, 16320}, {0x00004193, 16308}, {0x00004194, 16296}, {0x00004195, 16352},
    {0x00004196, 16096}, {0x00004197, 16096}, {0x00004198, 16096}, {0x00004199, 16100},
    {0x0000419A, 16100}, {0x0000419B, 16100}, {0x0000419C, 16100}, {0x0000419D, 16088},
    {0x0000419E, 16088}, {0x0000419F, 16072}, {0x000041A0, 16072}, {0x000041A1, 16076},
    {0x000041A2, 16072}, {0x000041A3, 16072}, {0x000041A4, 16072}, {0x000041A5, 16392},
    {0x000041A6, 16392}, {0x10221221, 16396}, {0x10230119, 16396}, {0x10230127, 16460},
    {0x10230207, 16460}, {0x10230327, 16560}, {0x10230419, 16560}, {0x10230516, 16560},
    {0x10230529, 16560}, {0x10230622, 16564}, {0x10230629, 16564}, {0x10230718, 16564},
    {0x10230831, 16568}, {0x10231018, 16572}, {0x10231123, 16572}, {0x10231221, 16584},
    {0x10240130, 16584}, {0x10240226, 16596}, {0x10240503, 16600}, {0x10240514, 15580},
    {0x10240606, 15588}, {0x10240717, 17700}, {0x10240723, 17704}, {0x10240906, 17736},
    {0x10241004, 17736}, {0x10241007, 17900}, {0x10241122, 19096},
};
static_assert(kLayouts[1].version == kInitialRecordVersion && kLayouts[1].size == kInitialRecordSize,
              "entry 1 is the initial record");
static_assert(kLayouts[kSettingsEntryCount - 1].version == kSettingsRecordVersion &&
                  kLayouts[kSettingsEntryCount - 1].size == kSettingsRecordSize,
              "the last entry is this build's layout");

// Takes a step only when it joins the two layouts the chain expects, so that a
// conversion never runs on areas of another size.
void Attach(std::array<MigrationEntry, kSettingsEntryCount>& entries, const History& history) {
  for (size_t i = 0; i < history.count; ++i) {
    const HistoryStep& step = history.steps[i];
    for (size_t k = 2; k < kSettingsEntryCount; ++k) {
      if (kLayouts[k].version != step.version) continue;
      if (kLayouts[k - 1].size == step.older_size && kLayouts[k].size == step.newer_size) {
        entries[k].up = &step.up;
        entries[k].down = &step.down;
      }
      break;
    }
  }
}

std::array<MigrationEntry, kSettingsEntryCount> BuildEntries() {
  std::array<MigrationEntry, kSettingsEntryCount> entries{};
  for (size_t k = 0; k < kSettingsEntryCount; ++k) {
    entries[k] = MigrationEntry{kLayouts[k].version, nullptr, nullptr, kLayouts[k].size};
  }
  entries[1].up = &kInitialFill;  // its down writes nothing
  Attach(entries, EarlyHistory());
  Attach(entries, LateHistory());
  return entries;
}

}  // namespace

const MigrationTable& SettingsMigrations() {
  static const std::array<MigrationEntry, kSettingsEntryCount> entries = BuildEntries();
  static const MigrationTable table{entries.data(), entries.size()};
  return table;
}

const MigrationEntry* FindSettingsEntry(uint32_t version) {
  const MigrationTable& table = SettingsMigrations();
  for (size_t k = 0; k < table.count; ++k) {
    if (table.entries[k].version == version) return &table.entries[k];
  }
  return nullptr;
}

}  // namespace settings
