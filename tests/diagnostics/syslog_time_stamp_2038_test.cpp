// Stamps of times past 2038-01-19T03:14:07 UTC, the last second a 32-bit
// time_t holds: on 32-bit ARM they need the 64-bit time_t of the build.

#include "diagnostics/syslog_time_stamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace {

TEST(SyslogTimestampAfter2038, IsTheCalendarTimeInTheZone) {
  struct Case {
    const char* tz;
    time_t when;
    const char* stamp;
  };
  const Case cases[] = {
      {"UTC", 2147483647, "2038-01-19T03:14:07+00:00"},
      {"UTC", 2147483648, "2038-01-19T03:14:08+00:00"},
      {"UTC", 2208988800, "2040-01-01T00:00:00+00:00"},
      {"<+0530>-5:30", 2208988800, "2040-01-01T05:30:00+05:30"},
      {"UTC", 4102444799, "2099-12-31T23:59:59+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(SyslogTimestamp(c.when), c.stamp);
  }
}

}  // namespace
