// The version chain: its entries, and that every history step this build has
// joins the two layouts the chain expects and stays inside both records.
#include "settings/settings_migrations.h"

#include <gtest/gtest.h>

#include "settings/versions/history.h"
#include "settings/versions/initial_record.h"

namespace settings {
namespace {

TEST(SettingsMigrations, EntriesVersionsAndSizes) {
  const MigrationTable& table = SettingsMigrations();
  ASSERT_EQ(71u, table.count);
  const MigrationEntry* e = table.entries;
  EXPECT_EQ(0u, e[0].version);
  EXPECT_EQ(nullptr, e[0].up);
  EXPECT_EQ(nullptr, e[0].down);
  EXPECT_EQ(0x4167u, e[1].version);
  EXPECT_EQ(16372u, e[1].size);
  EXPECT_EQ(&kInitialFill, e[1].up);
  EXPECT_EQ(nullptr, e[1].down);
  // Entries 2..44 are consecutive from v0000417C, 45..70 dated 10yymmdd.
  for (size_t k = 2; k <= 44; ++k) EXPECT_EQ(0x417Cu + (k - 2), e[k].version) << k;
  for (size_t k = 45; k < 71; ++k) {
    EXPECT_EQ(0x10u, e[k].version >> 24) << k;
    EXPECT_LT(e[k - 1].version, e[k].version) << k;
  }
  struct { size_t entry; uint32_t version, size; } spots[] = {
      {2, 0x417C, 14536}, {12, 0x4186, 16176}, {27, 0x4195, 16352}, {28, 0x4196, 16096},
      {35, 0x419D, 16088}, {36, 0x419E, 16088}, {44, 0x41A6, 16392}, {45, 0x10221221, 16396},
      {62, 0x10240503, 16600}, {63, 0x10240514, 15580}, {65, 0x10240717, 17700},
      {69, 0x10241007, 17900}, {70, 0x10241122, 19096}};
  for (const auto& s : spots) {
    EXPECT_EQ(s.version, e[s.entry].version) << s.entry;
    EXPECT_EQ(s.size, e[s.entry].size) << s.entry;
  }
  EXPECT_EQ(&e[70], FindSettingsEntry(0x10241122));
  EXPECT_EQ(nullptr, FindSettingsEntry(0x4168));
}

void CheckHistory(const History& history, size_t first, size_t last) {
  const MigrationTable& table = SettingsMigrations();
  for (size_t i = 0; i < history.count; ++i) {
    const HistoryStep& step = history.steps[i];
    SCOPED_TRACE(testing::Message() << "step v" << std::hex << step.version);
    size_t k = first;
    while (k <= last && table.entries[k].version != step.version) ++k;
    ASSERT_LE(k, last) << "step outside its part of the chain";
    EXPECT_EQ(table.entries[k - 1].size, step.older_size);
    EXPECT_EQ(table.entries[k].size, step.newer_size);
    EXPECT_EQ(&step.up, table.entries[k].up) << "the chain did not take the step";
    EXPECT_EQ(&step.down, table.entries[k].down);
    EXPECT_EQ(-1, FirstMisfit(step.up, step.older_size, step.newer_size));
    EXPECT_EQ(-1, FirstMisfit(step.down, step.newer_size, step.older_size));
  }
}

TEST(SettingsMigrations, HistoryStepsFitTheChain) {
  CheckHistory(EarlyHistory(), 2, 35);
  CheckHistory(LateHistory(), 36, 70);
}

}  // namespace
}  // namespace settings
