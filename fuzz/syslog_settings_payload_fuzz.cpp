// Arbitrary payloads on the syslog settings topic: parsed, validated and
// applied to a block; nothing may crash, throw or read past the terminator.
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/syslog_settings_message.h"
#include "fuzz_target.h"

FUZZ_TARGET(syslog_settings_payload_fuzz) {
  std::vector<char> payload(data, data + size);
  payload.push_back('\0');  // the broker layer always ends a payload with a zero byte
  SyslogSettings block;
  std::memset(&block, 0, sizeof block);
  std::memcpy(block.protocol, "udp", 4);
  block.level = 7;
  HandleSyslogSettingsPayload(payload.data(), block);
  return 0;
}
