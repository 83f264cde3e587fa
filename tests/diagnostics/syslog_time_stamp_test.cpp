#include "diagnostics/syslog_time_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Restores the test process's zone afterwards. The zone is changed with
// setenv alone: the stamp must notice a change without anybody's tzset.
class SyslogTimestampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    saved_tz_ = had_tz_ ? tz : "";
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(SyslogTimestampTest, FollowsEveryChangeOfZoneAndWritesItsOffsetWithAColon) {
  const time_t when = 86400 + 3723;  // 1970-01-02 01:02:03 UTC
  struct Case {
    const char* tz;
    const char* stamp;
  };
  const Case cases[] = {
      {"UTC", "1970-01-02T01:02:03+00:00"},
      {"<+05>-5", "1970-01-02T06:02:03+05:00"},
      {"<+0530>-5:30", "1970-01-02T06:32:03+05:30"},
      {"<-03>3", "1970-01-01T22:02:03-03:00"},
      {"UTC", "1970-01-02T01:02:03+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(SyslogTimestamp(when), c.stamp);
  }
}

}  // namespace
