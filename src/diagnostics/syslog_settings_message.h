#pragma once
// The syslog settings message, received as JSON on "settings/syslog/get":
// {"server": text of the 256-byte field, "protocol": text of the 4-byte
// field, "level": 0..7}, bound to a SyslogSettings block.

#include <cstddef>
#include <cstdint>

#include "diagnostics/syslog_settings.h"
#include "platform/json_object.h"

class SyslogSettingsMessage : public JsonObject {
 public:
  // With the record's values, or the defaults ("", "udp", 7) when null.
  explicit SyslogSettingsMessage(const SyslogSettings* record = nullptr);
  ~SyslogSettingsMessage() override;

  // level := level; then server and protocol with CopyText. False when a
  // text does not fit; the level (and the server, when only the protocol
  // failed) has been written by then.
  bool CopyTo(SyslogSettings& record) const;
  // True when the level is at most 7 and neither text holds a control
  // character: the server text is printed on the console, where a line feed
  // in it would forge a log line of its own.
  bool IsValid() const;

  const char* Server() const;
  const char* Protocol() const;
  uint8_t Level() const;

 private:
  JsonTextHandle server_;
  JsonTextHandle protocol_;
  JsonUint8Handle level_;
};

// Copies source with its terminating zero into destination. False, and
// nothing copied, when a pointer is null or the text does not fit.
bool CopyText(const char* source, char* destination, size_t destination_size);

// True when both pointers are non-null and the texts are equal, in full
// when length is -1, else over at most length characters.
bool TextEquals(const char* a, const char* b, int length);

// Takes a received message over into the block in force and into the remote
// syslog. Equal values: success, nothing changes. Otherwise the values are
// copied into the block and RemoteSyslogUpdate is called. When a text does
// not fit, the block stays as it was and the result is 0. 1 on success.
int ApplySyslogSettings(const SyslogSettingsMessage& received, SyslogSettings& block);

// What a payload of "settings/syslog/get" may cost: a valid message is one
// flat object of about 300 bytes at most (a 255-byte server text), so a
// larger or deeper one is refused before it is parsed.
inline constexpr JsonParseLimits kSyslogSettingsPayloadLimits = {512, 4};

// A payload of "settings/syslog/get" (zero-terminated): parses it within
// kSyslogSettingsPayloadLimits into a message with the defaults and applies
// it unless the parse fails or IsValid is false. 1 when applied (or
// nothing to change), 0 when ignored. Logs nothing.
int HandleSyslogSettingsPayload(const char* payload, SyslogSettings& block);
