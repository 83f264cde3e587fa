#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "update/firmware_release.h"

namespace {

FirmwareHeader ThisBuildHeader() {
  FirmwareHeader h{};
  h.settings = kThisBuildRelease.settings;
  h.network_settings = kThisBuildRelease.network_settings;
  h.time_settings = kThisBuildRelease.time_settings;
  h.caller_alias = kThisBuildRelease.caller_alias;
  h.apartment_range = kThisBuildRelease.apartment_range;
  h.route = kThisBuildRelease.route;
  h.vlan = kThisBuildRelease.vlan;
  h.periph_board_settings = kThisBuildRelease.periph_board_settings;
  h.nfc_settings = kThisBuildRelease.nfc_settings;
  h.keypad_settings = kThisBuildRelease.keypad_settings;
  h.ukd_settings = kThisBuildRelease.ukd_settings;
  h.caller_alias_settings = kThisBuildRelease.caller_alias_settings;
  return h;
}

TEST(FirmwareCompatibilityTable, RowsAreFoundByEitherChecksum) {
  EXPECT_EQ(FindKnownRelease(0x3D112976F8EB2DC6), &FirmwareCompatibilityTable[12]);
  EXPECT_EQ(FindKnownRelease(0x73AE29EF0DD60327), &FirmwareCompatibilityTable[12]);
  EXPECT_EQ(FindKnownRelease(0x38AF1237A5C121C0), &FirmwareCompatibilityTable[0]);
  EXPECT_EQ(FindKnownRelease(0x836DF958BDFF4D70), &FirmwareCompatibilityTable[7]);
  EXPECT_EQ(FindKnownRelease(0), nullptr);
  EXPECT_EQ(FindKnownRelease(0x3D112976F8EB2DC7), nullptr);
  const FirmwareRelease& row = FirmwareCompatibilityTable[12];
  EXPECT_EQ(row.settings, 0x10240130u);
  EXPECT_EQ(row.periph_board_settings, 0x10231205u);
  EXPECT_EQ(row.ukd_settings, 0x20231018u);
  EXPECT_EQ(row.caller_alias_settings, 0xF1240101u);
  EXPECT_EQ(row.general_states, 1u);
  EXPECT_EQ(row.reserved, 0u);
}

TEST(ReleaseFromHeader, CopiesEveryVersionByName) {
  uint8_t bytes[kFirmwareHeaderSize] = {};
  for (uint32_t i = 0; i < 17; ++i) bytes[48 + 4 * i] = static_cast<uint8_t>(i), bytes[49 + 4 * i] = 1;
  FirmwareHeader h = FirmwareHeaderFromBytes(bytes);  // versions 0x100.. in header order
  h.SetImageChecksum(0x1234);
  const FirmwareRelease r = ReleaseFromHeader(h);
  EXPECT_EQ(r.image_checksum_a, 0u);
  EXPECT_EQ(r.image_checksum_b, 0u);
  EXPECT_EQ(r.settings, 0x100u);
  EXPECT_EQ(r.vlan, 0x106u);
  EXPECT_EQ(r.periph_board_settings, 0x107u);
  EXPECT_EQ(r.general_states, 0x10Cu);
  EXPECT_EQ(r.caller_alias_settings, 0x10Du);
  EXPECT_EQ(r.further_kind1, 0x10Eu);
  EXPECT_EQ(r.further_kind3, 0x110u);
  EXPECT_EQ(r.reserved, 0u);
}

TEST(NeedsAutoDowngrade, Rules) {
  struct Case {
    const char* name;
    void (*change)(FirmwareHeader&);
    bool needed;
  } cases[] = {
      {"this build's versions", [](FirmwareHeader&) {}, false},
      {"all zero", [](FirmwareHeader& h) { h = FirmwareHeader{}; }, false},
      {"lower settings", [](FirmwareHeader& h) { h.settings = 0x10240130; }, true},
      {"higher settings", [](FirmwareHeader& h) { h.settings = 0x10250101; }, false},
      {"zero settings", [](FirmwareHeader& h) { h.settings = 0; }, false},
      {"lower ukdSettings", [](FirmwareHeader& h) { h.ukd_settings = 0x20231018; }, true},
      {"lower callerAliasSettings", [](FirmwareHeader& h) { h.caller_alias_settings = 0x20240523; }, true},
      {"lower keypadSettings", [](FirmwareHeader& h) { h.keypad_settings = 3; }, true},
      {"lower timeSettings", [](FirmwareHeader& h) { h.time_settings = 4; }, true},
      {"unsigned comparison of high values", [](FirmwareHeader& h) { h.apartment_range = 0xA0221027; }, true},
      {"digitalStates not compared", [](FirmwareHeader& h) { h.digital_states = 0; }, false},
      {"generalStates not compared",
       [](FirmwareHeader& h) {
         h.general_states = 0;
         h.digital_states = 0;
       },
       false},
      {"further kinds not compared", [](FirmwareHeader& h) { h.further_kind1 = 1; }, false},
  };
  for (const Case& c : cases) {
    FirmwareHeader h = ThisBuildHeader();
    h.digital_states = h.general_states = 1;
    c.change(h);
    EXPECT_EQ(NeedsAutoDowngrade(ReleaseFromHeader(h)), c.needed) << c.name;
  }
}

TEST(TargetReleaseFor, KnownRowElseHeaderWhenDowngradeNeeded) {
  LogCapture log;
  FirmwareHeader known = ThisBuildHeader();
  known.SetImageChecksum(0x73AE29EF0DD60327);
  auto target = TargetReleaseFor(known);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->image_checksum_a, 0x3D112976F8EB2DC6u);
  EXPECT_TRUE(log.Tagged().empty());

  EXPECT_FALSE(TargetReleaseFor(ThisBuildHeader()).has_value());
  EXPECT_TRUE(log.Tagged().empty());

  FirmwareHeader older = ThisBuildHeader();
  older.settings = 0x10240130;
  target = TargetReleaseFor(older);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->settings, 0x10240130u);
  EXPECT_EQ(target->image_checksum_a, 0u);
  EXPECT_EQ(log.Tagged(), std::vector<std::string>{"[I] Auto downgrade"});
}

}  // namespace
