/*
 * Builds the announcement bytes, creates the shared-memory segments from them and remembers each
 * name used, so that withdrawing covers raw segments as well as the two standard ones.
 */
#include "support/shm_announcement.h"

#include <algorithm>
#include <cstring>

#include "toolkit/announcement.h"
#include "core/readiness_markers.h"
#include "toolkit/shm_announce.h"

DeviceData MakeDeviceData(const std::string& serial_text, const std::vector<uint8_t>& mac,
                          const std::string& serial_code) {
  // Starts all zero, so short inputs are padded and the serial text, cut one byte early, stays
  // terminated. The serial code may fill its whole field and then has no terminator.
  DeviceData data{};
  std::memcpy(data.serial_text, serial_text.data(), std::min(serial_text.size(), sizeof data.serial_text - 1));
  std::memcpy(data.mac, mac.data(), std::min(mac.size(), sizeof data.mac));
  std::memcpy(data.serial_code, serial_code.data(), std::min(serial_code.size(), sizeof data.serial_code));
  return data;
}

ShmAnnouncement::ShmAnnouncement() : names_{kSystemSegmentName, kDeviceDataSegmentName} { WithdrawAll(); }

ShmAnnouncement::~ShmAnnouncement() { WithdrawAll(); }

bool ShmAnnouncement::AnnounceSystem(bool with_marker, size_t size) {
  return AnnounceRaw(kSystemSegmentName, SystemAnnouncement(with_marker, size));
}

bool ShmAnnouncement::AnnounceDeviceData(const DeviceData& data, bool with_marker, size_t size) {
  return AnnounceRaw(kDeviceDataSegmentName, DeviceDataAnnouncement(data, with_marker, size));
}

bool ShmAnnouncement::AnnounceRaw(const std::string& name, const std::vector<uint8_t>& bytes) {
  // The name is recorded once, and before the segment is created, so even a failed announcement is
  // withdrawn later.
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  return AnnounceSharedSegment(name.c_str(), bytes.data(), bytes.size(), nullptr);
}

void ShmAnnouncement::WithdrawAll() {
  for (const std::string& name : names_) WithdrawSharedSegment(name.c_str(), nullptr);
}
