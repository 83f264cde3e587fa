#pragma once
// The syslog block: 261 bytes, no gaps. It is both a part of the settings
// record and the record of the syslog settings message.

#include <cstddef>
#include <cstdint>

struct SyslogSettings {
  char server[256];   // host, colon, port
  char protocol[4];   // "udp" or "tcp"
  uint8_t level;      // highest severity forwarded, valid 0..7
};
static_assert(sizeof(SyslogSettings) == 261, "the syslog block is 261 bytes");
static_assert(offsetof(SyslogSettings, protocol) == 256, "protocol follows the server text");
static_assert(offsetof(SyslogSettings, level) == 260, "level follows the protocol text");
