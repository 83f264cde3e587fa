#pragma once
// The settings record in this build's layout, version v10241122: 19096 bytes.
// The service reads only its syslog block; every other field belongs to the
// device's other services and is carried byte for byte.

#include <cstddef>
#include <cstdint>

#include "diagnostics/syslog_settings.h"

namespace settings {

inline constexpr uint32_t kSettingsRecordVersion = 0x10241122;
inline constexpr uint32_t kSettingsRecordSize = 19096;
inline constexpr const char* kSettingsStorageName = "KorvaneV1.cfg";

// The syslog block: server text[256], protocol text[4], level uint8.
inline constexpr size_t kSyslogServerOffset = 12444;
inline constexpr size_t kSyslogServerSize = 256;
inline constexpr size_t kSyslogProtocolOffset = 12700;
inline constexpr size_t kSyslogProtocolSize = 4;
inline constexpr size_t kSyslogLevelOffset = 12704;
static_assert(kSyslogServerOffset + offsetof(SyslogSettings, protocol) == kSyslogProtocolOffset,
              "the record's block has the syslog settings layout");
static_assert(kSyslogServerOffset + offsetof(SyslogSettings, level) == kSyslogLevelOffset,
              "the record's block has the syslog settings layout");
static_assert(sizeof(SyslogSettings::server) == kSyslogServerSize &&
                  sizeof(SyslogSettings::protocol) == kSyslogProtocolSize,
              "field widths of the syslog block");
static_assert(kSyslogProtocolOffset == kSyslogServerOffset + 256, "protocol follows the server");
static_assert(kSyslogLevelOffset == kSyslogProtocolOffset + 4, "level follows the protocol");
static_assert(kSyslogServerOffset + sizeof(SyslogSettings) <= kSettingsRecordSize,
              "the syslog block lies inside the record");

// Other fields with a role that tools show; the service does not read them.
inline constexpr size_t kModelNameOffset = 15570;  // UTF-8 text[129]
inline constexpr size_t kModelNameSize = 129;
inline constexpr size_t kStunServerOffset = 17984;  // text[256]
inline constexpr size_t kStunServerSize = 256;
static_assert(kModelNameOffset + kModelNameSize <= kStunServerOffset, "fields in layout order");
static_assert(kStunServerOffset + kStunServerSize <= kSettingsRecordSize, "inside the record");

}  // namespace settings
