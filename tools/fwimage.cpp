// fwimage: builds and inspects firmware images for the update service.
//
// An image is the 116-byte header, the payload after it, and 0xFF padding to
// whole 64 KiB blocks. Its checksum is the CRC-64 of the whole image with
// header bytes 32..47 taken as 0xFF, which is what the device verifies over
// the whole fallback partition: the image verifies when the partition ends
// where the image ends (an empty partition file filled by the update), or
// when the image is padded to the full partition size (--pad-to-partition).

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "toolkit/firmware_image.h"
#include "update/firmware_header.h"
#include "update/firmware_release.h"
#include "update/updater.h"

namespace {

constexpr const char* kUsage =
    "usage: fwimage build (--payload FILE | --payload-size BYTES) --out FILE [options]\n"
    "       fwimage info FILE\n"
    "\n"
    "build: writes an image that passes the update service's checks by default:\n"
    "  --version MAJOR.MINOR.PATCH     version text fields (default 1.01.0)\n"
    "  --magic N                       header magic (default 0xa694f08e)\n"
    "  --first-size N, --second-size N header sizes (default: the image length)\n"
    "  --boot-sequence N               boot sequence number (default 0)\n"
    "  --<kind>-version N              a record version (default: this build's), kind one of\n"
    "                                  settings network-settings time-settings caller-alias\n"
    "                                  apartment-range route vlan periph-board-settings\n"
    "                                  nfc-settings digital-states keypad-settings ukd-settings\n"
    "                                  general-states caller-alias-settings further-kind1\n"
    "                                  further-kind2 further-kind3\n"
    "  --payload-size BYTES            a generated payload (repeatable content, --seed N)\n"
    "  --pad-to-partition              pad the image to the whole partition (14876672 bytes)\n"
    "  --pad-to BYTES                  pad the image to at least BYTES (whole blocks)\n"
    "  --checksum N                    steer the image checksum to N by 8 bytes of the image\n"
    "  --steer-offset N                where those 8 bytes lie (default: the image's last 8)\n"
    "info: prints the header, its version text, whether the checksum holds and what the\n"
    "  service would decide (known release, auto downgrade or none); exit status 0 when\n"
    "  the checksum holds, 1 when not.\n"
    "Numbers are decimal or 0x hexadecimal; record versions may also be written v10241122.\n";

struct VersionOption {
  const char* name;
  uint32_t FirmwareHeader::*field;
};

constexpr VersionOption kVersionOptions[] = {
    {"--settings-version", &FirmwareHeader::settings},
    {"--network-settings-version", &FirmwareHeader::network_settings},
    {"--time-settings-version", &FirmwareHeader::time_settings},
    {"--caller-alias-version", &FirmwareHeader::caller_alias},
    {"--apartment-range-version", &FirmwareHeader::apartment_range},
    {"--route-version", &FirmwareHeader::route},
    {"--vlan-version", &FirmwareHeader::vlan},
    {"--periph-board-settings-version", &FirmwareHeader::periph_board_settings},
    {"--nfc-settings-version", &FirmwareHeader::nfc_settings},
    {"--digital-states-version", &FirmwareHeader::digital_states},
    {"--keypad-settings-version", &FirmwareHeader::keypad_settings},
    {"--ukd-settings-version", &FirmwareHeader::ukd_settings},
    {"--general-states-version", &FirmwareHeader::general_states},
    {"--caller-alias-settings-version", &FirmwareHeader::caller_alias_settings},
    {"--further-kind1-version", &FirmwareHeader::further_kind1},
    {"--further-kind2-version", &FirmwareHeader::further_kind2},
    {"--further-kind3-version", &FirmwareHeader::further_kind3},
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "fwimage: %s\n", message.c_str());
  return 2;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  std::string digits = text;
  int base = 0;
  if (!digits.empty() && (digits[0] == 'v' || digits[0] == 'V')) digits.erase(0, 1), base = 16;
  if (digits.empty() || digits[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

bool ParseVersionText(const std::string& text, FirmwareHeader* header) {
  unsigned major, minor, patch;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &tail) != 3) return false;
  header->version_major = major, header->version_minor = minor, header->version_patch = patch;
  return true;
}

int Build(int argc, char** argv) {
  FirmwareHeader header = DefaultImageHeader();
  std::string payload_path, out_path;
  uint64_t payload_size = 0, seed = 1, pad_to = 0, checksum = 0, steer_offset = 0;
  bool have_payload_size = false, have_checksum = false, have_steer_offset = false;

  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pad-to-partition") {
      pad_to = kPartitionSizeLimit;
      continue;
    }
    if (i + 1 >= argc) return Fail("option " + option + " needs a value (see --help)");
    const std::string value = argv[++i];
    uint64_t number = 0;
    auto number_of = [&](uint64_t max) { return ParseNumber(value, max, &number); };
    const std::string bad = "bad value '" + value + "' for " + option;

    if (option == "--payload") {
      payload_path = value;
    } else if (option == "--out") {
      out_path = value;
    } else if (option == "--version") {
      if (!ParseVersionText(value, &header)) return Fail(bad + " (expected MAJOR.MINOR.PATCH)");
    } else if (option == "--payload-size") {
      if (!number_of(kFirmwareMaxSize)) return Fail(bad);
      payload_size = number, have_payload_size = true;
    } else if (option == "--seed") {
      if (!number_of(UINT32_MAX)) return Fail(bad);
      seed = number;
    } else if (option == "--pad-to") {
      if (!number_of(kFirmwareMaxSize)) return Fail(bad);
      pad_to = number;
    } else if (option == "--checksum") {
      if (!number_of(UINT64_MAX)) return Fail(bad);
      checksum = number, have_checksum = true;
    } else if (option == "--steer-offset") {
      if (!number_of(kFirmwareMaxSize)) return Fail(bad);
      steer_offset = number, have_steer_offset = true;
    } else if (option == "--magic" || option == "--first-size" || option == "--second-size" ||
               option == "--boot-sequence") {
      if (!number_of(UINT32_MAX)) return Fail(bad);
      const uint32_t v = static_cast<uint32_t>(number);
      if (option == "--magic") header.magic = v;
      if (option == "--first-size") header.first_size = v;
      if (option == "--second-size") header.second_size = v;
      if (option == "--boot-sequence") header.boot_sequence = v;
    } else {
      const VersionOption* found = nullptr;
      for (const VersionOption& candidate : kVersionOptions)
        if (option == candidate.name) found = &candidate;
      if (!found) return Fail("unknown option '" + option + "' (see --help)");
      if (!number_of(UINT32_MAX)) return Fail(bad);
      header.*(found->field) = static_cast<uint32_t>(number);
    }
  }
  if (out_path.empty()) return Fail("build needs --out FILE");
  if (payload_path.empty() == !have_payload_size) return Fail("build needs one of --payload FILE or --payload-size BYTES");

  std::vector<uint8_t> payload;
  std::string error;
  if (have_payload_size) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    payload.resize(payload_size);
    for (auto& byte : payload) byte = static_cast<uint8_t>(random());
  } else if (!ReadWholeFile(payload_path, &payload, &error)) {
    return Fail("cannot read payload '" + payload_path + "': " + error);
  }
  if (kFirmwareHeaderSize + payload.size() > kFirmwareMaxSize) return Fail("payload too large");

  std::vector<uint8_t> image = BuildFirmwareImage(header, payload, pad_to);
  if (have_checksum) {
    const size_t offset = have_steer_offset ? steer_offset : image.size() - 8;
    if (!SteerImageChecksum(&image, offset, checksum))
      return Fail("cannot steer the checksum at offset " + std::to_string(offset) +
                  " (the 8 bytes must lie at offset 48 or later and inside the image)");
  } else {
    StampImageChecksum(&image);
  }
  if (!WriteWholeFile(out_path, image, &error)) return Fail("cannot write '" + out_path + "': " + error);

  const FirmwareHeader written = FirmwareHeaderFromBytes(image.data());
  std::fprintf(stderr, "fwimage: wrote %s: %zu bytes, %zu blocks, version %s, checksum 0x%016" PRIX64 "\n",
               out_path.c_str(), image.size(), image.size() / kBlockSize, VersionText(written).c_str(),
               written.ImageChecksum());
  if (image.size() > kPartitionSizeLimit)
    std::fprintf(stderr, "fwimage: warning: the image is larger than the partition (%u bytes)\n", kPartitionSizeLimit);
  return 0;
}

int Info(const std::string& path) {
  std::vector<uint8_t> image;
  std::string error;
  if (!ReadWholeFile(path, &image, &error)) return Fail("cannot read '" + path + "': " + error);
  if (image.size() < kFirmwareHeaderSize) return Fail("'" + path + "' is shorter than a header (116 bytes)");
  const FirmwareHeader h = FirmwareHeaderFromBytes(image.data());
  std::printf("file:                          %s (%zu bytes, %.2f blocks)\n", path.c_str(), image.size(),
              double(image.size()) / kBlockSize);
  std::printf("magic:                         0x%08" PRIX32 "%s\n", h.magic, h.magic == kFirmwareMagic ? "" : " (not a firmware image)");
  std::printf("version:                       %s (%u, %u, %u)\n", VersionText(h).c_str(), h.version_major, h.version_minor, h.version_patch);
  std::printf("sizes:                         %u, %u%s\n", h.first_size, h.second_size,
              IsAcceptableNewImageHeader(h) ? "" : " (header refused by the service)");
  std::printf("boot sequence:                 %u\n", h.boot_sequence);
  for (const VersionOption& option : kVersionOptions) {
    std::string name(option.name + 2);
    name.resize(name.size() - 8);  // without "-version"
    std::printf("%-30s 0x%08" PRIX32 "\n", (name + ":").c_str(), h.*(option.field));
  }
  const uint64_t computed = ImageChecksumOf(image.data(), image.size());
  const bool holds = computed == h.ImageChecksum();
  std::printf("image checksum:                0x%016" PRIX64 " %s", h.ImageChecksum(), holds ? "(holds)\n" : "(DOES NOT HOLD: computed ");
  if (!holds) std::printf("0x%016" PRIX64 ")\n", computed);
  if (const FirmwareRelease* known = FindKnownRelease(h.ImageChecksum())) {
    std::printf("release:                       known release %td of the compatibility table (downgrade to settings 0x%08" PRIX32 ")\n",
                known - FirmwareCompatibilityTable, known->settings);
  } else {
    std::printf("release:                       %s\n", NeedsAutoDowngrade(ReleaseFromHeader(h)) ? "auto downgrade (versions from the header)"
                                                                                  : "no record conversion needed");
  }
  if (image.size() % kBlockSize != 0) std::printf("note:                          not a whole number of 64 KiB blocks\n");
  return holds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) return std::fputs(kUsage, stdout), 0;
  if (command == "build") return Build(argc, argv);
  if (command == "info") {
    if (argc != 3) return Fail("info needs exactly one FILE");
    return Info(argv[2]);
  }
  return Fail("unknown command '" + command + "' (build or info; see --help)");
}
