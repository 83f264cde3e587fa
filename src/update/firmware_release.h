#pragma once
// Which record versions a new image's firmware expects, and whether the
// stored records must be converted down before the device restarts into it.
// Earlier releases are known by their image checksums; any other image
// states its versions in its header.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "update/firmware_header.h"

struct FirmwareRelease {
  uint64_t image_checksum_a;
  uint64_t image_checksum_b;
  uint32_t settings;
  uint32_t network_settings;
  uint32_t time_settings;
  uint32_t caller_alias;
  uint32_t apartment_range;
  uint32_t route;
  uint32_t vlan;
  uint32_t caller_alias_settings;
  uint32_t further_kind1;
  uint32_t further_kind2;
  uint32_t further_kind3;
  uint32_t periph_board_settings;
  uint32_t nfc_settings;
  uint32_t digital_states;
  uint32_t keypad_settings;
  uint32_t ukd_settings;
  uint32_t general_states;
  uint32_t reserved;
};
static_assert(offsetof(FirmwareRelease, settings) == 16, "release layout");
static_assert(offsetof(FirmwareRelease, further_kind1) == 48, "release layout");
static_assert(offsetof(FirmwareRelease, reserved) == 84, "release layout");
static_assert(sizeof(FirmwareRelease) == 88, "release layout");

inline constexpr size_t kKnownReleaseCount = 13;
extern const FirmwareRelease FirmwareCompatibilityTable[kKnownReleaseCount];

// The record versions of this build, for the twelve kinds the auto-downgrade
// test compares (the other fields are 0).
extern const FirmwareRelease kThisBuildRelease;

// The first row whose checksum A or B equals the image checksum, or none.
const FirmwareRelease* FindKnownRelease(uint64_t image_checksum);
// Checksums and reserved 0, every record version copied by name.
FirmwareRelease ReleaseFromHeader(const FirmwareHeader& header);
// True when a compared kind has a version that is not 0 and lower than this build's.
bool NeedsAutoDowngrade(const FirmwareRelease& release);

// The target release of an image from its block 0 header: the known row,
// else the header's row when it needs a downgrade (logging "Auto downgrade"),
// else none.
std::optional<FirmwareRelease> TargetReleaseFor(const FirmwareHeader& header);
