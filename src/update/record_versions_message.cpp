/*
 * Builds the JSON message of record versions by walking one table of key and field pairs,
 * inserting the values in table order and keeping the handle each insertion returns.
 */
#include "update/record_versions_message.h"

#include <cstddef>

#include "update/firmware_release.h"

namespace {

// The table is sized by kMemberCount: a surplus entry fails to compile, while a missing one leaves
// a null key and a null field pointer at its end.
struct Member {
  const char* key;
  uint32_t FirmwareRelease::*field;
};

// Insertion order: "callerAliasSettings", the eighth field of the row, comes last.
constexpr Member kMembers[RecordVersionsMessage::kMemberCount] = {
    {"settings", &FirmwareRelease::settings},
    {"networkSettings", &FirmwareRelease::network_settings},
    {"timeSettings", &FirmwareRelease::time_settings},
    {"callerAlias", &FirmwareRelease::caller_alias},
    {"apartmentRange", &FirmwareRelease::apartment_range},
    {"route", &FirmwareRelease::route},
    {"vLan", &FirmwareRelease::vlan},
    {"periphBoardSettings", &FirmwareRelease::periph_board_settings},
    {"nfcSettings", &FirmwareRelease::nfc_settings},
    {"digitalStates", &FirmwareRelease::digital_states},
    {"keypadSettings", &FirmwareRelease::keypad_settings},
    {"ukdSettings", &FirmwareRelease::ukd_settings},
    {"generalStates", &FirmwareRelease::general_states},
    {"callerAliasSettings", &FirmwareRelease::caller_alias_settings},
};

}  // namespace

RecordVersionsMessage::RecordVersionsMessage(const FirmwareRelease* release) {
  for (size_t i = 0; i < kMemberCount; ++i) {
    const uint32_t value = release ? release->*kMembers[i].field : 0u;
    // A null handle is kept as it is; MakeVersionsText looks for one before it makes the text.
    handles_[i] = InsertValue(kMembers[i].key, value, false);
  }
}

RecordVersionsMessage::~RecordVersionsMessage() = default;
