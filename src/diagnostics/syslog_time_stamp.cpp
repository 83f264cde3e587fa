#include "diagnostics/syslog_time_stamp.h"

#include <time.h>

// Stamps past 2038 need a 64-bit time_t; 32-bit ARM builds ask for it with
// -D_TIME_BITS=64 (cmake/toolchains/armhf.cmake), which a C library older
// than glibc 2.34 ignores.
static_assert(sizeof(time_t) >= 8, "time_t must have 64 bits");

namespace {

constexpr size_t kStampBufferSize = 80;

}  // namespace

std::string SyslogTimestamp(time_t when) {
  // localtime_r reads the zone only once per process; tzset reads it again
  // when it has changed (a stat of the zone file, or a compare of TZ).
  tzset();
  tm local{};
  char stamp[kStampBufferSize] = {};
  if (localtime_r(&when, &local) == nullptr) return "";
  size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(stamp, length);
  if (text.size() > 2) text.insert(text.size() - 2, 1, ':');
  return text;
}
