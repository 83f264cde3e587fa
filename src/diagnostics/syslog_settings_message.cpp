#include "diagnostics/syslog_settings_message.h"

#include <cstring>

#include "diagnostics/remote_syslog.h"

namespace {
constexpr uint8_t kHighestLevel = 7;
const SyslogSettings kDefaults = {"", "udp", kHighestLevel};
}  // namespace

SyslogSettingsMessage::SyslogSettingsMessage(const SyslogSettings* record) {
  const SyslogSettings& values = record != nullptr ? *record : kDefaults;
  server_ = InsertValue("server", values.server, sizeof values.server, false);
  protocol_ = InsertValue("protocol", values.protocol, sizeof values.protocol, false);
  level_ = InsertValue("level", values.level, false);
}

SyslogSettingsMessage::~SyslogSettingsMessage() = default;

const char* SyslogSettingsMessage::Server() const { return server_ != nullptr ? server_->c_str() : nullptr; }

const char* SyslogSettingsMessage::Protocol() const {
  return protocol_ != nullptr ? protocol_->c_str() : nullptr;
}

uint8_t SyslogSettingsMessage::Level() const { return level_ != nullptr ? *level_ : 0xff; }

namespace {
bool HasControlCharacter(const char* text) {
  if (text == nullptr) return false;
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}
}  // namespace

bool SyslogSettingsMessage::IsValid() const {
  return level_ != nullptr && *level_ <= kHighestLevel && !HasControlCharacter(Server()) &&
         !HasControlCharacter(Protocol());
}

bool SyslogSettingsMessage::CopyTo(SyslogSettings& record) const {
  record.level = Level();
  if (!CopyText(Server(), record.server, sizeof record.server)) return false;
  return CopyText(Protocol(), record.protocol, sizeof record.protocol);
}

bool CopyText(const char* source, char* destination, size_t destination_size) {
  if (source == nullptr || destination == nullptr) return false;
  size_t length = strnlen(source, destination_size);
  if (length >= destination_size) return false;
  std::memcpy(destination, source, length + 1);
  return true;
}

bool TextEquals(const char* a, const char* b, int length) {
  if (a == nullptr || b == nullptr) return false;
  if (length == -1) return std::strcmp(a, b) == 0;
  if (length < 0) return false;
  return std::strncmp(a, b, static_cast<size_t>(length)) == 0;
}

int ApplySyslogSettings(const SyslogSettingsMessage& received, SyslogSettings& block) {
  {
    SyslogSettingsMessage in_force(&block);
    if (in_force.Equals(received)) return 1;
  }
  // Copied into a zeroed scratch block first: a text that does not fit must
  // not leave the block in force half replaced (a later message with the
  // values in force would then compare equal and never reach the remote
  // syslog), and the text fields keep zero after their terminator, as the
  // record's fields do.
  SyslogSettings updated;
  std::memset(&updated, 0, sizeof updated);
  if (!received.CopyTo(updated)) return 0;
  block = updated;
  RemoteSyslogUpdate(block.server, block.protocol, block.level);
  return 1;
}

int HandleSyslogSettingsPayload(const char* payload, SyslogSettings& block) {
  if (payload == nullptr) return 0;
  SyslogSettingsMessage received;
  if (received.FromJsonString(payload, -1, kSyslogSettingsPayloadLimits) == 0 || !received.IsValid()) return 0;
  return ApplySyslogSettings(received, block);
}
