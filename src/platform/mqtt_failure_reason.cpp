#include "platform/mqtt_failure_reason.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/local_log.h"

namespace {
constexpr size_t kTextSize = 512;
std::mutex g_lock;
char g_last[kTextSize] = {};
}  // namespace

void TellMqttFailureReason(const char* format, ...) noexcept {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (std::strcmp(text, g_last) == 0) return;
    std::memcpy(g_last, text, sizeof text);
  }
  LocalLog(LOG_ERR, "[E] %s", text);
}

void ForgetMqttFailureReason() noexcept {
  std::lock_guard<std::mutex> lock(g_lock);
  g_last[0] = '\0';
}
