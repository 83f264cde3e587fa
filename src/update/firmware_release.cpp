#include "update/firmware_release.h"

#include "diagnostics/log.h"
#include "settings/settings_record.h"

namespace {

// Row fields that every known release shares.
constexpr uint32_t kNetworkSettings = 0x30230116;
constexpr uint32_t kTimeSettings = 5;
constexpr uint32_t kCallerAlias = 8;
constexpr uint32_t kApartmentRange = 0xA0221028;
constexpr uint32_t kRoute = 7;
constexpr uint32_t kVlan = 6;
constexpr uint32_t kCallerAliasSettings = 0xF1240101;
constexpr uint32_t kFurtherKind = 0xF1240101;
constexpr uint32_t kNfcSettings = 3;
constexpr uint32_t kDigitalStates = 1;
constexpr uint32_t kKeypadSettings = 3;
constexpr uint32_t kGeneralStates = 1;

constexpr FirmwareRelease Known(uint64_t checksum_a, uint64_t checksum_b, uint32_t settings,
                                uint32_t periph_board_settings, uint32_t ukd_settings) {
  return FirmwareRelease{checksum_a,      checksum_b,   settings,       kNetworkSettings,
                         kTimeSettings,   kCallerAlias, kApartmentRange, kRoute,
                         kVlan,           kCallerAliasSettings, kFurtherKind, kFurtherKind,
                         kFurtherKind,    periph_board_settings, kNfcSettings, kDigitalStates,
                         kKeypadSettings, ukd_settings, kGeneralStates, 0};
}

}  // namespace

const FirmwareRelease FirmwareCompatibilityTable[kKnownReleaseCount] = {
    Known(0x38AF1237A5C121C0, 0x08EC445BB94801EF, 0x10230127, 8, 3),
    Known(0x593F62EC82C65682, 0x2B24247D881DD552, 0x10230207, 8, 3),
    Known(0xCFB60EEA1D056D4C, 0xECA651A48E0E42B5, 0x10230207, 8, 3),
    Known(0x6EFCB9CFB4840271, 0x707CEC28E116ECB9, 0x10230419, 0x10230327, 3),
    Known(0x8E6865E6CFCCAEE9, 0xA284D88864EB2E96, 0x10230529, 0x10230327, 0x20230516),
    Known(0xA0A370D1DC798701, 0x9D1483D4B50F6974, 0x10230629, 0x10230327, 0x20230608),
    Known(0x7A241CACB11BFD00, 0x41B04AC36C55E67D, 0x10230718, 0x10230327, 0x20230608),
    Known(0xA3C662AD83B0E181, 0x836DF958BDFF4D70, 0x10230831, 0x10230823, 0x20230608),
    Known(0x89159C13291FA053, 0x85C2317F192EEA1C, 0x10230831, 0x10230823, 0x20230608),
    Known(0x1005919390A0DFA4, 0x1D42527CB9182723, 0x10231018, 0x10230823, 0x20231018),
    Known(0xA0CF99830C3478B5, 0x362B9BF69EB5E202, 0x10231123, 0x10230823, 0x20231018),
    Known(0xDA3FCEB9720B8DA4, 0x369DBB0369566E22, 0x10231221, 0x10231205, 0x20231018),
    Known(0x3D112976F8EB2DC6, 0x73AE29EF0DD60327, 0x10240130, 0x10231205, 0x20231018),
};

const FirmwareRelease kThisBuildRelease = [] {
  FirmwareRelease release{};
  release.settings = settings::kSettingsRecordVersion;
  release.network_settings = 0x30240416;
  release.time_settings = 5;
  release.caller_alias = 0x20241028;
  release.apartment_range = 0xA0221028;
  release.route = 7;
  release.vlan = 6;
  release.caller_alias_settings = 0x20240524;
  release.periph_board_settings = 0x10231205;
  release.nfc_settings = 3;
  release.keypad_settings = 0x20241004;
  release.ukd_settings = 0x20240126;
  return release;
}();

const FirmwareRelease* FindKnownRelease(uint64_t image_checksum) {
  for (const FirmwareRelease& row : FirmwareCompatibilityTable)
    if (row.image_checksum_a == image_checksum || row.image_checksum_b == image_checksum) return &row;
  return nullptr;
}

FirmwareRelease ReleaseFromHeader(const FirmwareHeader& header) {
  FirmwareRelease release{};
  release.settings = header.settings;
  release.network_settings = header.network_settings;
  release.time_settings = header.time_settings;
  release.caller_alias = header.caller_alias;
  release.apartment_range = header.apartment_range;
  release.route = header.route;
  release.vlan = header.vlan;
  release.caller_alias_settings = header.caller_alias_settings;
  release.further_kind1 = header.further_kind1;
  release.further_kind2 = header.further_kind2;
  release.further_kind3 = header.further_kind3;
  release.periph_board_settings = header.periph_board_settings;
  release.nfc_settings = header.nfc_settings;
  release.digital_states = header.digital_states;
  release.keypad_settings = header.keypad_settings;
  release.ukd_settings = header.ukd_settings;
  release.general_states = header.general_states;
  return release;
}

bool NeedsAutoDowngrade(const FirmwareRelease& release) {
  // digitalStates, generalStates and the further kinds are not compared.
  static constexpr uint32_t FirmwareRelease::*kCompared[] = {
      &FirmwareRelease::settings,           &FirmwareRelease::network_settings,
      &FirmwareRelease::time_settings,      &FirmwareRelease::caller_alias,
      &FirmwareRelease::apartment_range,    &FirmwareRelease::route,
      &FirmwareRelease::vlan,               &FirmwareRelease::caller_alias_settings,
      &FirmwareRelease::periph_board_settings, &FirmwareRelease::nfc_settings,
      &FirmwareRelease::keypad_settings,    &FirmwareRelease::ukd_settings,
  };
  for (auto field : kCompared) {
    const uint32_t version = release.*field;
    if (version != 0 && version < kThisBuildRelease.*field) return true;
  }
  return false;
}

std::optional<FirmwareRelease> TargetReleaseFor(const FirmwareHeader& header) {
  if (const FirmwareRelease* known = FindKnownRelease(header.ImageChecksum())) return *known;
  const FirmwareRelease from_header = ReleaseFromHeader(header);
  if (!NeedsAutoDowngrade(from_header)) return std::nullopt;
  LogMessage(kLogInfo, "Auto downgrade");
  return from_header;
}
