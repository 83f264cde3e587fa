// devsim: plays the device's other services on a development machine.
// Each command is one row of the table at the end of this file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/device_data.h"
#include "core/readiness_markers.h"
#include "toolkit/announcement.h"
#include "toolkit/cli.h"
#include "toolkit/shm_announce.h"

namespace {

constexpr const char* kTool = "devsim";

enum OptionId : int {
  kSerialText = cli::kFirstOptionId,
  kMac,
  kSerialCode,
  kNoSystemMarker,
  kNoDeviceMarker,
  kSystemSize,
  kDeviceSize,
};

bool ParseMac(const std::string& text, uint8_t mac[6]) {
  unsigned bytes[6];
  char tail;
  if (text.size() != 17 ||
      std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                  &bytes[4], &bytes[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(bytes[i]);
  return true;
}

bool ParseSize(const std::string& text, size_t* size) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || value > 1024 * 1024 || text[0] == '-') return false;
  *size = value;
  return true;
}

bool Announce(const char* segment, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (!AnnounceSharedSegment(segment, bytes.data(), bytes.size(), &error)) {
    cli::Fail(kTool, error);
    return false;
  }
  cli::Note(kTool, "announced " + std::string(segment) + " (" + std::to_string(bytes.size()) + " bytes)");
  return true;
}

int Announce(const cli::Arguments& arguments) {
  std::string serial_text, mac_text, serial_code;
  bool system_marker = true, device_marker = true;
  size_t system_size = kSystemSegmentSize, device_size = kDeviceDataSegmentSize;
  for (const auto& [id, value] : arguments.options) {
    switch (id) {
      case kNoSystemMarker: system_marker = false; break;
      case kNoDeviceMarker: device_marker = false; break;
      case kSerialText: serial_text = value; break;
      case kMac: mac_text = value; break;
      case kSerialCode: serial_code = value; break;
      case kSystemSize:
        if (!ParseSize(value, &system_size)) return cli::BadUsage(kTool, "bad --system-size: " + value);
        break;
      case kDeviceSize:
        if (!ParseSize(value, &device_size)) return cli::BadUsage(kTool, "bad --device-size: " + value);
        break;
    }
  }

  DeviceData data{};
  if (serial_text.size() >= sizeof data.serial_text)
    return cli::BadUsage(kTool, "--serial-text holds at most 30 characters: " + serial_text);
  if (!ParseMac(mac_text, data.mac))
    return cli::BadUsage(kTool, "--mac needs six hex bytes as AA:BB:CC:DD:EE:FF, got '" + mac_text + "'");
  if (serial_code.size() != sizeof data.serial_code)
    return cli::BadUsage(kTool, "--serial-code needs exactly 16 characters, got '" + serial_code + "'");
  std::memcpy(data.serial_text, serial_text.data(), serial_text.size());
  std::memcpy(data.serial_code, serial_code.data(), serial_code.size());

  if (!Announce(kSystemSegmentName, SystemAnnouncement(system_marker, system_size))) return cli::kFailure;
  if (!Announce(kDeviceDataSegmentName, DeviceDataAnnouncement(data, device_marker, device_size))) return cli::kFailure;
  return cli::kSuccess;
}

int Withdraw(const cli::Arguments&) {
  int status = cli::kSuccess;
  for (const char* segment : {kSystemSegmentName, kDeviceDataSegmentName}) {
    std::string error;
    if (WithdrawSharedSegment(segment, &error)) {
      cli::Note(kTool, std::string("withdrew ") + segment);
    } else {
      status = cli::Fail(kTool, error);
    }
  }
  return status;
}

const std::vector<cli::Command> kCommands = {
    {"announce",
     "--serial-text T --mac AA:BB:CC:DD:EE:FF --serial-code 16CHARS\n"
     "         [--no-system-marker] [--no-device-marker] [--system-size N] [--device-size N]",
     "create the shared-memory segments SystemAvailability (33 bytes) and\n"
     "      DeviceDataAvailability (130 bytes: device data and marker)",
     "  --serial-text T       the device's serial text, at most 30 characters\n"
     "  --mac ADDRESS         its MAC address, six hex bytes AA:BB:CC:DD:EE:FF\n"
     "  --serial-code CODE    its serial code, exactly 16 characters\n"
     "  --no-system-marker    leave the readiness marker out of SystemAvailability\n"
     "  --no-device-marker    leave the marker out of DeviceDataAvailability\n"
     "  --system-size N       make SystemAvailability N bytes (cut or zero-padded)\n"
     "  --device-size N       make DeviceDataAvailability N bytes (cut or zero-padded)\n"
     "Exit status: 0 announced, 1 a segment could not be made, 2 bad usage.\n",
     {{"serial-text", true, kSerialText},
      {"mac", true, kMac},
      {"serial-code", true, kSerialCode},
      {"no-system-marker", false, kNoSystemMarker},
      {"no-device-marker", false, kNoDeviceMarker},
      {"system-size", true, kSystemSize},
      {"device-size", true, kDeviceSize}},
     0, 0, Announce},
    {"withdraw", "", "remove both segments (a segment that is not there counts as removed)",
     "Exit status: 0 removed, 1 a segment could not be removed, 2 bad usage.\n", {}, 0, 0, Withdraw},
};

const cli::Tool kDevsim = {kTool, "Plays the device's other services for the updater on this machine.", &kCommands,
                           nullptr};

}  // namespace

int main(int argc, char** argv) { return cli::RunTool(kDevsim, argc, argv); }
