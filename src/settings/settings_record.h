#pragma once
// The settings record in this build's layout, version v10241122: 19096 bytes.
// The service reads only its syslog block; every other field belongs to the
// device's other services and is carried byte for byte.

#include <cstddef>
#include <cstdint>

namespace settings {

inline constexpr uint32_t kSettingsRecordVersion = 0x10241122;
inline constexpr uint32_t kSettingsRecordSize = 19096;
inline constexpr const char* kSettingsStorageName = "KorvaneV1.cfg";

// The syslog block: server text[256], protocol text[4], level uint8.
inline constexpr size_t kSyslogServerOffset = 12444;
inline constexpr size_t kSyslogProtocolOffset = 12700;
inline constexpr size_t kSyslogLevelOffset = 12704;
static_assert(kSyslogProtocolOffset == kSyslogServerOffset + 256, "protocol follows the server");
static_assert(kSyslogLevelOffset == kSyslogProtocolOffset + 4, "level follows the protocol");
static_assert(kSyslogLevelOffset < kSettingsRecordSize, "the syslog block lies inside the record");

}  // namespace settings
