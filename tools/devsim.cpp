// devsim: plays the device's other services on a development machine.
// Each subcommand is one row of the table at the end of this file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/announcement.h"
#include "core/device_data.h"
#include "core/readiness_markers.h"
#include "toolkit/shm_announce.h"

namespace {

struct Subcommand {
  const char* name;
  const char* usage;
  const char* summary;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand
};

int Fail(const char* format, const std::string& detail) {
  // The one "%s" of the message takes the detail; a format that is not a
  // literal is never handed to printf.
  const char* at = std::strstr(format, "%s");
  std::fprintf(stderr, "devsim: %.*s%s%s\n", static_cast<int>(at ? at - format : static_cast<long>(std::strlen(format))),
               format, at ? detail.c_str() : "", at ? at + 2 : "");
  return 1;
}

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

bool ParseSize(const char* text, size_t* size) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value > 1024 * 1024 || text[0] == '-') return false;
  *size = value;
  return true;
}

bool Announce(const char* segment, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (!AnnounceSharedSegment(segment, bytes.data(), bytes.size(), &error)) {
    Fail("%s", error);
    return false;
  }
  std::fprintf(stderr, "devsim: announced %s (%zu bytes)\n", segment, bytes.size());
  return true;
}

int Announce(int argc, char** argv) {
  std::string serial_text, mac_text, serial_code;
  bool system_marker = true, device_marker = true;
  size_t system_size = kSystemSegmentSize, device_size = kDeviceDataSegmentSize;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "--no-system-marker") {
      system_marker = false;
    } else if (option == "--no-device-marker") {
      device_marker = false;
    } else if (option == "--serial-text" && has_value) {
      serial_text = argv[++i];
    } else if (option == "--mac" && has_value) {
      mac_text = argv[++i];
    } else if (option == "--serial-code" && has_value) {
      serial_code = argv[++i];
    } else if (option == "--system-size" && has_value) {
      if (!ParseSize(argv[++i], &system_size)) return Fail("bad --system-size: %s", argv[i]);
    } else if (option == "--device-size" && has_value) {
      if (!ParseSize(argv[++i], &device_size)) return Fail("bad --device-size: %s", argv[i]);
    } else {
      return Fail("unknown or incomplete option %s (see devsim --help)", option);
    }
  }

  DeviceData data{};
  if (serial_text.size() >= sizeof data.serial_text) {
    return Fail("--serial-text holds at most 30 characters: %s", serial_text);
  }
  if (!ParseMac(mac_text, data.mac)) return Fail("--mac needs six hex bytes as AA:BB:CC:DD:EE:FF, got '%s'", mac_text);
  if (serial_code.size() != sizeof data.serial_code) {
    return Fail("--serial-code needs exactly 16 characters, got '%s'", serial_code);
  }
  std::memcpy(data.serial_text, serial_text.data(), serial_text.size());
  std::memcpy(data.serial_code, serial_code.data(), serial_code.size());

  if (!Announce(kSystemSegmentName, SystemAnnouncement(system_marker, system_size))) return 1;
  if (!Announce(kDeviceDataSegmentName, DeviceDataAnnouncement(data, device_marker, device_size))) return 1;
  return 0;
}

int Withdraw(int argc, char** argv) {
  if (argc > 1) return Fail("withdraw takes no options, got %s", argv[1]);
  int status = 0;
  for (const char* segment : {kSystemSegmentName, kDeviceDataSegmentName}) {
    std::string error;
    if (WithdrawSharedSegment(segment, &error)) {
      std::fprintf(stderr, "devsim: withdrew %s\n", segment);
    } else {
      status = Fail("%s", error);
    }
  }
  return status;
}

const Subcommand kSubcommands[] = {
    {"announce",
     "announce --serial-text T --mac AA:BB:CC:DD:EE:FF --serial-code 16CHARS\n"
     "         [--no-system-marker] [--no-device-marker] [--system-size N] [--device-size N]",
     "create the shared-memory segments SystemAvailability (33 bytes) and\n"
     "         DeviceDataAvailability (130 bytes: device data and marker)",
     Announce},
    {"withdraw", "withdraw", "remove both segments", Withdraw},
};

void PrintHelp(FILE* out) {
  std::fprintf(out, "usage: devsim <subcommand> [options]\n       devsim --help\n\n"
                    "Plays the device's other services for the updater on this machine.\n\nsubcommands:\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(out, "  %s\n         %s\n", s.usage, s.summary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp(stdout);
    return 0;
  }
  for (const Subcommand& s : kSubcommands) {
    if (name == s.name) return s.run(argc - 1, argv + 1);
  }
  return Fail("unknown subcommand '%s' (see devsim --help)", name);
}
