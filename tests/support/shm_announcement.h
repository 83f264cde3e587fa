#pragma once
// Plays the services that announce readiness and device data: creates the
// two shared-memory segments with the given contents and removes them again
// when the fixture goes. The segment names are global to the machine, so
// tests that use it take the "shm" lock.

#include <cstddef>
#include <string>
#include <vector>

#include "core/device_data.h"

// A device data block with the given serial text, MAC and 16-char serial code.
DeviceData MakeDeviceData(const std::string& serial_text, const std::vector<uint8_t>& mac,
                          const std::string& serial_code);

class ShmAnnouncement {
 public:
  // Starts from a clean slate: both segments removed.
  ShmAnnouncement();
  ~ShmAnnouncement();
  ShmAnnouncement(const ShmAnnouncement&) = delete;
  ShmAnnouncement& operator=(const ShmAnnouncement&) = delete;

  bool AnnounceSystem(bool with_marker = true, size_t size = 33);
  bool AnnounceDeviceData(const DeviceData& data, bool with_marker = true, size_t size = 130);
  // Any bytes under any segment name (removed at the end as well).
  bool AnnounceRaw(const std::string& name, const std::vector<uint8_t>& bytes);
  void WithdrawAll();

 private:
  std::vector<std::string> names_;
};
