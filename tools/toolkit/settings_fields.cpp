#include "toolkit/settings_fields.h"

#include <cstdio>
#include <cstring>

#include "core/little_endian.h"
#include "settings/settings_record.h"

namespace {

using settings::kModelNameOffset;
using settings::kModelNameSize;
using settings::kStunServerOffset;
using settings::kStunServerSize;
using settings::kSyslogLevelOffset;
using settings::kSyslogProtocolOffset;
using settings::kSyslogProtocolSize;
using settings::kSyslogServerOffset;
using settings::kSyslogServerSize;

constexpr FieldKind kText = FieldKind::kText, kU8 = FieldKind::kU8, kU16 = FieldKind::kU16, kU32 = FieldKind::kU32,
                    kI32 = FieldKind::kI32, kBytes = FieldKind::kBytes;

const std::vector<NamedField> kFields = {
    {0, 513, 1, kText, "leading text", "leadingText", false},
    {1036, 4, 1, kU32, "audio profile value 1", "audioProfileValue1", false},
    {1040, 4, 1, kU32, "audio profile level", "audioProfileLevel", false},
    {1044, 4, 1, kU32, "audio profile value 3", "audioProfileValue3", false},
    {1048, 4, 1, kI32, "audio profile value 4", "audioProfileValue4", false},
    {1052, 1, 1, kU8, "audio profile flag", "audioProfileFlag", false},
    {1053, 1024, 1, kText, "echo-canceller parameters", "echoCancellerParameters", false},
    {2260, 1536, 1, kText, "input A script", "inputAScript", false},
    {3796, 1536, 1, kText, "input B script", "inputBScript", false},
    {5332, 1536, 1, kText, "input C script", "inputCScript", false},
    {6868, 1536, 1, kText, "sound script", "soundScript", false},
    {8404, 1536, 1, kText, "print script", "printScript", false},
    {11420, 1024, 1, kText, "photo events list", "photoEventsList", false},
    {kSyslogServerOffset, kSyslogServerSize, 1, kText, "syslog server", "syslogServer", true},
    {kSyslogProtocolOffset, kSyslogProtocolSize, 1, kText, "syslog protocol", "syslogProtocol", true},
    {kSyslogLevelOffset, 1, 1, kU8, "syslog level", "syslogLevel", true},
    {14456, 512, 1, kBytes, "reserved block 1", "reservedBlock1", false},
    {15524, 28, 7, kU32, "level block", "levelBlock", false},
    {kModelNameOffset, kModelNameSize, 1, kText, "model name", "modelName", true},
    {15720, 4, 1, kU32, "mode code", "modeCode", false},
    {15758, 1600, 800, kU16, "numbering table", "numberingTable", false},
    {17358, 510, 255, kU16, "numbering matrix", "numberingMatrix", false},
    {kStunServerOffset, kStunServerSize, 1, kText, "STUN server", "stunServer", true},
    {18416, 680, 1, kBytes, "reserved block 2", "reservedBlock2", false},
};

}  // namespace

const std::vector<NamedField>& CurrentLayoutFields() { return kFields; }

std::string FieldText(const uint8_t* bytes, size_t width) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, width));
}

int64_t FieldInteger(FieldKind kind, const uint8_t* bytes) {
  switch (kind) {
    case FieldKind::kU8: return bytes[0];
    case FieldKind::kU16: return LoadLittle16(bytes);
    case FieldKind::kU32: return LoadLittle32(bytes);
    case FieldKind::kI32: return static_cast<int32_t>(LoadLittle32(bytes));
    default: return 0;
  }
}

std::string HexBytes(const uint8_t* bytes, size_t width) {
  std::string hex;
  char pair[4];
  for (size_t i = 0; i < width; ++i) {
    std::snprintf(pair, sizeof pair, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    hex += pair;
  }
  return hex;
}

std::string FieldValueText(FieldKind kind, const uint8_t* bytes, size_t width) {
  if (kind == FieldKind::kText) {
    std::string quoted = "\"";
    for (char ch : FieldText(bytes, width)) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        quoted += escaped;
      } else {
        quoted += ch;
      }
    }
    return quoted + "\"";
  }
  if (kind == FieldKind::kBytes) {
    constexpr size_t kShown = 16;
    return HexBytes(bytes, width < kShown ? width : kShown) + (width > kShown ? " ..." : "");
  }
  return std::to_string(FieldInteger(kind, bytes));
}
