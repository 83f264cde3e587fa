// A freshly set-up record (initial fill and every up step) holds the defaults
// of the current layout, and the later steps walk a fresh record down and up.
#include <gtest/gtest.h>

#include <sstream>

#include "late_steps_util.h"
#include "settings/data_migrations.h"
#include "settings/migration_result_print.h"
#include "settings/settings_migrations.h"

namespace {

using namespace late_test;

// The fresh record of a version: the initial fill and every up step to it.
Record Fresh(uint32_t version) {
  const settings::MigrationEntry* entry = settings::FindSettingsEntry(version);
  if (entry == nullptr) {
    ADD_FAILURE() << "no entry for " << std::hex << version;
    return {};
  }
  Record record(entry->size, 0xEE);
  settings::CopyTarget target{record.data(), record.size()};
  settings::MigrationResult result = settings::DataMigrations::Migrate(
      0, version, settings::SettingsMigrations(), nullptr, 0, &target, settings::CopyRecord);
  EXPECT_EQ(result, settings::MigrationResult::kConverted) << std::hex << version;
  return record;
}

// Offsets where two records differ, as ranges "a..b".
std::string Differences(const Record& a, const Record& b) {
  std::ostringstream out;
  for (size_t i = 0; i < std::min(a.size(), b.size());) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < a.size() && j < b.size() && a[j] != b[j]) ++j;
    out << " " << i << ".." << j - 1;
    i = j;
  }
  if (a.size() != b.size()) out << " sizes " << a.size() << " and " << b.size();
  return out.str();
}

const std::string kEchoCanceller =
    "{\"s8CngMode\":1,\"s8NearAllPassEnergy\":1,\"s8NearCleanSupEnergy\":1,\"s16DTHnlSortQTh\":16384,"
    "\"s16EchoBandLow\":10,\"s16EchoBandHigh\":41,\"s16EchoBandLow2\":47,\"s16EchoBandHigh2\":63,"
    "\"s16ERLBand\":[4,6,36,49,50,51],\"s16ERL\":[7,10,16,10,18,18,18],\"s16VioceProtectFreqL\":3,"
    "\"s16VioceProtectFreqL1\":6}";
const std::string kInputA =
    "void system_run(){relay(1);}void system_fault(){relay(0);}void input_a_closed(){signal(4);relay(0);"
    "signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}void "
    "lock_command(){relay(1);}void extrem_sit_command(){relay(0);}";
const std::string kInputB =
    "void system_run(){relay(1);}void system_fault(){relay(0);}void input_b_closed(){signal(4);relay(0);"
    "signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}void "
    "lock_command(){relay(1);}void extrem_sit_command(){relay(0);}";
const std::string kInputC = "void input_c_closed(){signal(2);}void input_c_opened(){wait(50000);signal(9);}";
const std::string kSound =
    "void unlock_command(){sound(2);}void lock_command(){sound(0);}void "
    "extrem_sit_command(){loop(3);sound(9);wait(20000);}void input_a_closed(){sound(2);}";
const std::string kPrint =
    "void input_a_closed(){print(\"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C\n"
    "\xD0\xBE\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD0\xB0\");wait(3000);print(\"\");}";
const std::string kPhotoEvents =
    "{\"photoEvents\":[100,101,201,401,400,202,600,105,108,104,700,703,704,705,200,302]}";

struct Bytes {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}
std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The current layout's defaults; every byte not listed is zero.
Record CurrentDefaults() {
  const std::vector<uint8_t> kRecordA = {41, 0, 0, 0, 85, 0, 0, 0, 60, 0, 0, 0, 0,  0, 0, 0, 10, 0,
                                         0,  0, 0, 194, 1, 0, 0, 0, 0, 0, 0, 50, 50, 50, 50, 0, 0, 0,
                                         0,  70, 1, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0,  0,  0, 0};
  const std::vector<uint8_t> kBlockRest = Join(U32s({1}), Text("4719"));
  const std::vector<Bytes> kRows = {
      {1026, {5, 0, 60, 0, 5, 0}},
      {1036, U32s({15, 10, 0, 2})},
      {1053, Text(kEchoCanceller)},
      {2077, {128, 62, 0, 0, 1}},
      {2084, U32s({4})},
      {2088, kRecordA},
      {2140, kRecordA},
      {2192, Join(U32s({7, 2, 10}), {0, 0, 0, 0, 0, 0, 0, 0})},
      {2212, Join(U32s({6, 2, 6}), {0, 0, 0, 0, 0, 0, 0, 0})},
      {2232, Join(U32s({3, 2, 2}), {1, 1, 0, 0, 0, 0, 0, 0})},
      {2252, U32s({3})},
      {2260, Text(kInputA)},
      {3796, Text(kInputB)},
      {5332, Text(kInputC)},
      {6868, Text(kSound)},
      {8404, Text(kPrint)},
      {9940, Join(U32s({15, 15}), Join({0, 6, 3, 3}, U32s({120, 120})))},
      {10089, {1}},
      {10090, U32s({1024, 0xFFFFFFFF})},
      {10162, U32s({1})},
      {10422, {20, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}},
      {10828, {26, 0, 0, 0}},
      {10832, Join(U32s({5000}), {1, 3})},
      {11420, Text(kPhotoEvents)},
      {12700, {'u', 'd', 'p', 0, 7}},
      {13940, U32s({1})},
      {15224, U32s({42, 50, 500, 50, 10, 10, 10, 10, 0, 3, 500, 0, 1})},
      {15380, kBlockRest},
      {15404, Join(Join({0, 0, 0, 0}, U32s({4, 15, 14, 8, 0, 2})), Join({0}, Text(kEchoCanceller.substr(0, 45))))},
      {15480, kBlockRest},
      {15504, U32s({1000, 5, 0, 4, 15, 13, 15, 14, 12, 15, 13, 15})},
      {15553, {63, 0, 0, 0}},
      {15560, U32s({10})},
      {15570, Text("OX-2050")},
      {15708, {0, 0, 0, 0, 1, 0}},
      {15720, Join(U32s({1, 15}), {1, 254, 3, 166, 8, 165, 10, 82, 7})},
      {15737, {220, 0, 220, 0, 60, 0, 120, 0, 8, 0, 44, 1, 74, 1, 250, 0, 250, 0}},
      {15756, {6}},
      {17872, {0, 3, 3, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
      {17888, U32s({1712880000, 1744416000})},
      {17906, {1, 1, 1, 1, 1, 1, 1}},
      {17984, Text("stun:stun.l.google.com:19302")},
      {18304, {0x2A, 0x02, 80, 0, 0xBB, 0x01}},
      {18312, {5, 5, 5, 5, 1, 1, 1}},
  };
  Record record(19096, 0);
  for (const Bytes& row : kRows) std::copy(row.bytes.begin(), row.bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(row.offset));
  // Numbering table and matrix from the first number 1.
  for (uint32_t k = 0; k < 8; ++k) {
    for (uint32_t e = 0; e < 100; ++e) {
      PutU16(record, 15758 + 2 * (100 * k + e), static_cast<uint16_t>(1 + 100 * k + ((e % 10) * 10 + e / 10 + 99) % 100));
    }
  }
  for (uint32_t r = 0; r < 15; ++r) {
    for (uint32_t c = 0; c < 17; ++c) PutU16(record, 17358 + 34 * r + 2 * c, static_cast<uint16_t>(1 + r + 15 * c));
  }
  return record;
}

TEST(LateFreshRecord, HoldsTheDefaultsOfTheCurrentLayout) {
  Record fresh = Fresh(0x10241122);
  ASSERT_EQ(fresh.size(), 19096u);
  EXPECT_EQ(fresh, CurrentDefaults()) << "differs at" << Differences(fresh, CurrentDefaults());
  EXPECT_EQ(GetU16(fresh, 15758), 100);
  EXPECT_EQ(GetU16(fresh, 15760), 10);
  EXPECT_EQ(GetU16(fresh, 15762), 20);
}

// Each later step taken down from a fresh record gives the fresh record of
// the older version, except where the step loses or rebuilds a field.
TEST(LateFreshRecord, EveryStepDownGivesTheOlderFreshRecord) {
  const struct {
    uint32_t version;
    std::string differences;  // where Down(fresh newer) differs from fresh older
  } kCases[] = {
      // Entry 37 writes its new defaults over the five values and the 20 bytes at 14688.
      {0x0000419F, " 14672..14672 14688..14688 14692..14693 14696..14697 14700..14700 14704..14704"},
      // The fresh range {1, 100} comes back as {1, 800}: all eight blocks are filled.
      {0x10240717, " 15155..15156"},
  };
  settings::History history = settings::LateHistory();
  for (size_t i = 0; i < history.count; ++i) {
    const settings::HistoryStep& step = history.steps[i];
    std::string expected;
    for (const auto& c : kCases) {
      if (c.version == step.version) expected = c.differences;
    }
    uint32_t older_version = i == 0 ? 0x419D : history.steps[i - 1].version;
    Record older = Fresh(older_version);
    Record newer = Fresh(step.version);
    EXPECT_EQ(Up(step.version, older), newer) << std::hex << step.version;
    EXPECT_EQ(Differences(Down(step.version, newer), older), expected) << std::hex << step.version;
  }
}

}  // namespace

namespace {

// Texts of the initial record that the current layout carries, at the
// offsets that its layout table gives ("from 0x4167 at ...").
TEST(LateFreshRecord, InitialTextsReachTheirCurrentOffsetsAndComeBack) {
  const struct { uint32_t initial, current; } kTexts[] = {
      {0, 0},         {7525, 9961},   {7589, 10025},  {7666, 10098},  {7730, 10166},
      {7794, 10230},  {7858, 10294},  {7941, 10437},  {8073, 10697},  {8137, 10761},
      {8228, 10844},  {8292, 11100},  {8324, 11132},  {8356, 11164},  {9636, 12444},
      {9736, 12708},  {9800, 12964},  {9832, 12996},  {9864, 13028},  {10120, 13284},
      {10184, 13944}, {10248, 14200}, {10568, 14968}, {10872, 15276},
  };
  Record initial = Fresh(0x4167);
  for (const auto& t : kTexts) PutText(initial, t.initial, "text " + std::to_string(t.initial));

  Record current(19096, 0);
  settings::CopyTarget target{current.data(), current.size()};
  ASSERT_EQ(settings::DataMigrations::Migrate(0x4167, 0x10241122, settings::SettingsMigrations(), initial.data(),
                                              initial.size(), &target, settings::CopyRecord),
            settings::MigrationResult::kConverted);
  for (const auto& t : kTexts) {
    EXPECT_EQ(GetText(current, t.current, 64), "text " + std::to_string(t.initial)) << t.current;
  }

  Record back(initial.size(), 0);
  target = settings::CopyTarget{back.data(), back.size()};
  ASSERT_EQ(settings::DataMigrations::Migrate(0x10241122, 0x4167, settings::SettingsMigrations(), current.data(),
                                              current.size(), &target, settings::CopyRecord),
            settings::MigrationResult::kConverted);
  for (const auto& t : kTexts) {
    // Entry 36 down reduces the first byte of the text[104] at 10872 (14708 of
    // v0000419E) to 0 or 1: the text comes back empty.
    std::string expected = t.initial == 10872 ? "" : "text " + std::to_string(t.initial);
    EXPECT_EQ(GetText(back, t.initial, 64), expected) << t.initial;
  }
  EXPECT_EQ(GetText(back, 10873, 64), "ext 10872");
}

}  // namespace
