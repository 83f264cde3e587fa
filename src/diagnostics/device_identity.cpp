#include "diagnostics/device_identity.h"

#include <cstdio>

bool FormatDeviceIdentity(const char* serial, const uint8_t* mac, std::string* identity) {
  char text[256] = {};
  int length = std::snprintf(text, sizeof text, "%s_%s_%.2X%.2X%.2X%.2X%.2X%.2X", kModelName,
                             serial != nullptr ? serial : "", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return false;
  identity->assign(text, static_cast<size_t>(length));
  return true;
}
