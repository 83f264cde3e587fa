#include "toolkit/announcement.h"

#include <cstring>

#include "core/readiness_markers.h"

namespace {

std::vector<uint8_t> Sized(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

void AppendMarker(std::vector<uint8_t>* bytes, const char* marker, bool with_marker) {
  const size_t length = std::strlen(marker) + 1;
  if (with_marker) {
    bytes->insert(bytes->end(), marker, marker + length);
  } else {
    bytes->insert(bytes->end(), length, 0);
  }
}

}  // namespace

std::vector<uint8_t> SystemAnnouncement(bool with_marker, size_t size) {
  std::vector<uint8_t> bytes;
  AppendMarker(&bytes, kSystemMarker, with_marker);
  return Sized(std::move(bytes), size);
}

std::vector<uint8_t> DeviceDataAnnouncement(const DeviceData& data, bool with_marker, size_t size) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&data);
  std::vector<uint8_t> bytes(raw, raw + sizeof data);
  AppendMarker(&bytes, kDeviceDataMarker, with_marker);
  return Sized(std::move(bytes), size);
}
