// The correction store of the step to v00004194: filled once per process by
// the first record converted, every later call logged and refused. The store
// lives as long as the process, so this file is its own test program and its
// cases run in order within one test.
#include <gtest/gtest.h>

#include "early_test_util.h"
#include "settings/data_migrations.h"
#include "settings/migration_result_print.h"
#include "settings/settings_migrations.h"
#include "settings/versions/correction_settings_v4194.h"
#include "support/log_capture.h"

namespace {

using namespace early_test;

constexpr char kAlreadyFilled[] = "Correction_Settings_V00004194 already filled!!!";

Record RecordOf4193(uint32_t first_time, uint32_t second_time, uint32_t duration) {
  std::mt19937 random(first_time);
  Record r = RandomNonZero(OlderSize(0x4194), random);
  PutU32(r, 10319, first_time);
  PutU32(r, 10323, second_time);
  PutU32(r, 10042, duration);
  return r;
}

size_t CountAlreadyFilled(const LogLines& lines) {
  size_t n = 0;
  for (const auto& [severity, text] : lines) {
    if (text == kAlreadyFilled) {
      EXPECT_EQ(severity, 3);
      ++n;
    }
  }
  return n;
}

struct Collected {
  std::vector<Record> records;
};
int Collect(void* context, const uint8_t* record) {
  static_cast<Collected*>(context)->records.emplace_back(record, record + NewerSize(0x4194));
  return 1;
}

TEST(CorrectionStore, FilledOnceByTheFirstRecordOfTheProcess) {
  LogCapture log;
  settings::CorrectionValues values{};
  ASSERT_FALSE(settings::StoredCorrectionValues(&values)) << "the store starts empty";

  // Two records in one stored blob: the first fills the store, the second is
  // logged and still converted.
  Record first = RecordOf4193(27000, 77400, 10800);
  Record second = RecordOf4193(1111, 2222, 3333);
  Record blob = first;
  blob.insert(blob.end(), second.begin(), second.end());
  Collected collected;
  EXPECT_EQ(settings::DataMigrations::Migrate(0x4193, 0x4194, settings::SettingsMigrations(),
                                              blob.data(), blob.size(), &collected, Collect),
            settings::MigrationResult::kConverted);
  EXPECT_EQ(CountAlreadyFilled(log.Take()), 1u);
  ASSERT_EQ(collected.records.size(), 2u);
  // Both converted all the same (running the step again here logs once more).
  EXPECT_EQ(collected.records[0], Up(0x4194, first));
  EXPECT_EQ(collected.records[1], Up(0x4194, second));
  EXPECT_EQ(CountAlreadyFilled(log.Take()), 2u);

  ASSERT_TRUE(settings::StoredCorrectionValues(&values));
  EXPECT_EQ(values.first_time_of_day, 27000u);
  EXPECT_EQ(values.second_time_of_day, 77400u);
  EXPECT_EQ(values.duration, 10800u);

  // Every later call: 0, the message, and the first values kept.
  Record third = RecordOf4193(5, 6, 7);
  EXPECT_EQ(settings::Correction_Settings_V00004194(third.data()), 0);
  EXPECT_EQ(CountAlreadyFilled(log.Take()), 1u);
  Record converted = Up(0x4194, third);
  EXPECT_EQ(CountAlreadyFilled(log.Take()), 1u);
  EXPECT_EQ(GetU32(converted, 10042), GetU32(third, 10046));
  ASSERT_TRUE(settings::StoredCorrectionValues(&values));
  EXPECT_EQ(values.first_time_of_day, 27000u);
  EXPECT_EQ(values.second_time_of_day, 77400u);
  EXPECT_EQ(values.duration, 10800u);
}

}  // namespace
