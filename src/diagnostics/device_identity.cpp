#include "diagnostics/device_identity.h"

#include <cstdio>

namespace {

// The identity stands in a field of the syslog line, which ends at a space
// and whose record ends at a line feed; a syslog header carries printable
// ASCII only. Any other byte that the device data's serial text holds
// (space, control character, a byte above 0x7E such as 0x85, a line break to
// some readers) would break the line or its fields.
constexpr char kReplacement = '-';

bool BelongsInAField(unsigned char byte) { return byte > 0x20 && byte < 0x7F; }

}  // namespace

bool FormatDeviceIdentity(const char* serial, const uint8_t* mac, std::string* identity) {
  char text[256] = {};
  int length = std::snprintf(text, sizeof text, "%s_%s_%.2X%.2X%.2X%.2X%.2X%.2X", kModelName,
                             serial != nullptr ? serial : "", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return false;
  for (int i = 0; i < length; ++i) {
    if (!BelongsInAField(static_cast<unsigned char>(text[i]))) text[i] = kReplacement;
  }
  identity->assign(text, static_cast<size_t>(length));
  return true;
}
