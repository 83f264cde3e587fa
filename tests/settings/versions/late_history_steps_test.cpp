// The later steps as a whole: they follow the version chain, every operation
// stays inside its records without overlapping another, and any bytes at all
// convert without a fault (the sanitizer builds check the last point).
#include <gtest/gtest.h>

#include <random>

#include "late_steps_util.h"

namespace {

using late_test::Record;

struct ChainRow {
  uint32_t version;
  uint32_t size;
};
// Entries 35 to 70 of the settings version chain.
constexpr ChainRow kChain[] = {
    {0x0000419D, 16088}, {0x0000419E, 16088}, {0x0000419F, 16072}, {0x000041A0, 16072},
    {0x000041A1, 16076}, {0x000041A2, 16072}, {0x000041A3, 16072}, {0x000041A4, 16072},
    {0x000041A5, 16392}, {0x000041A6, 16392}, {0x10221221, 16396}, {0x10230119, 16396},
    {0x10230127, 16460}, {0x10230207, 16460}, {0x10230327, 16560}, {0x10230419, 16560},
    {0x10230516, 16560}, {0x10230529, 16560}, {0x10230622, 16564}, {0x10230629, 16564},
    {0x10230718, 16564}, {0x10230831, 16568}, {0x10231018, 16572}, {0x10231123, 16572},
    {0x10231221, 16584}, {0x10240130, 16584}, {0x10240226, 16596}, {0x10240503, 16600},
    {0x10240514, 15580}, {0x10240606, 15588}, {0x10240717, 17700}, {0x10240723, 17704},
    {0x10240906, 17736}, {0x10241004, 17736}, {0x10241007, 17900}, {0x10241122, 19096},
};

TEST(LateHistorySteps, FollowTheVersionChain) {
  settings::History history = settings::LateHistory();
  ASSERT_EQ(history.count, std::size(kChain) - 1);
  for (size_t i = 0; i < history.count; ++i) {
    const settings::HistoryStep& step = history.steps[i];
    SCOPED_TRACE(testing::Message() << "entry " << 36 + i);
    EXPECT_EQ(step.version, kChain[i + 1].version);
    EXPECT_EQ(step.older_size, kChain[i].size);
    EXPECT_EQ(step.newer_size, kChain[i + 1].size);
  }
}

TEST(LateHistorySteps, OperationsFitTheirRecordsAndNeverOverlap) {
  settings::History history = settings::LateHistory();
  for (size_t i = 0; i < history.count; ++i) {
    const settings::HistoryStep& step = history.steps[i];
    SCOPED_TRACE(testing::Message() << "entry " << 36 + i);
    EXPECT_GT(step.up.count, 0u);
    EXPECT_GT(step.down.count, 0u);
    EXPECT_EQ(settings::FirstMisfit(step.up, step.older_size, step.newer_size), -1);
    EXPECT_EQ(settings::FirstMisfit(step.down, step.newer_size, step.older_size), -1);
  }
}

// Random bytes, and random bytes with many zeros and 0xFF (empty texts, -1
// values, flags), as the source of every up and every down.
TEST(LateHistorySteps, AnyBytesConvertBothWays) {
  std::mt19937 random(20241122);
  settings::History history = settings::LateHistory();
  for (int round = 0; round < 40; ++round) {
    for (size_t i = 0; i < history.count; ++i) {
      const settings::HistoryStep& step = history.steps[i];
      for (bool up : {true, false}) {
        Record source(up ? step.older_size : step.newer_size);
        for (uint8_t& byte : source) {
          uint32_t r = static_cast<uint32_t>(random());  // mt19937 yields 32 bits
          byte = static_cast<uint8_t>(round % 2 == 0 ? r : r % 4 == 0 ? 0xFF : r % 4 == 1 ? r >> 8 : 0);
        }
        Record result = up ? late_test::Up(step.version, source) : late_test::Down(step.version, source);
        ASSERT_EQ(result.size(), up ? step.newer_size : step.older_size);
        // The same source gives the same record (no byte depends on anything else).
        Record again = up ? late_test::Up(step.version, source) : late_test::Down(step.version, source);
        ASSERT_EQ(result, again) << "entry " << 36 + i;
      }
    }
  }
}

}  // namespace
