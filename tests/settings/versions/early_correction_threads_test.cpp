// The correction store taken from several threads at once: exactly one call
// fills it, with the values of one whole record; all others are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "early_test_util.h"
#include "settings/versions/correction_settings_v4194.h"

namespace {

using namespace early_test;

TEST(CorrectionStoreThreads, OneCallOfManyFillsIt) {
  constexpr int kThreads = 8;
  std::vector<Record> records;
  for (uint32_t i = 0; i < kThreads; ++i) {
    Record r(16308, 0);
    PutU32(r, 10319, 100 + i);
    PutU32(r, 10323, 200 + i);
    PutU32(r, 10042, 300 + i);
    records.push_back(r);
  }
  std::atomic<int> filled{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      filled += settings::Correction_Settings_V00004194(records[i].data());
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(filled.load(), 1);
  settings::CorrectionValues values{};
  ASSERT_TRUE(settings::StoredCorrectionValues(&values));
  uint32_t i = values.first_time_of_day - 100;
  ASSERT_LT(i, uint32_t{kThreads});
  EXPECT_EQ(values.second_time_of_day, 200 + i);
  EXPECT_EQ(values.duration, 300 + i);
}

}  // namespace
