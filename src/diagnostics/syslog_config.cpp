#include "diagnostics/syslog_config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The standard text-to-int rules; false when no digit was found or the value
// is out of the 32-bit range.
bool ParseInt32(const char* text, int32_t* value) {
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

}  // namespace

void FillSyslogConfig(SyslogConfig* config, const char* server, const char* protocol, uint8_t level) {
  config->server = server != nullptr ? server : "";
  config->protocol = protocol != nullptr ? protocol : "";
  config->port = -1;
  config->level = level;

  size_t colon = config->server.find(':');
  if (colon == std::string::npos) return;
  int32_t port = -1;
  if (!ParseInt32(config->server.c_str() + colon + 1, &port)) return;
  config->port = port;
  config->server.resize(colon);
}

bool SyslogConfigAccepts(const SyslogConfig& config, int severity) {
  return (config.protocol == "udp" || config.protocol == "tcp") && config.port != -1 &&
         !config.server.empty() && !config.identity.empty() && config.level <= 7 && severity >= 0 &&
         severity <= config.level;
}
