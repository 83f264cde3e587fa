/*
 * Checks the JSON text that a RecordVersionsMessage makes from a FirmwareRelease. The tests build
 * a release, pass its address to the message and compare the text as a whole, so key names, order
 * and number format are all fixed. They also cover a null release and the fields that must stay
 * out of the text.
 */
#include <gtest/gtest.h>

#include "update/record_versions_message.h"
#include "update/firmware_release.h"

namespace {

// The published fields get the different values 1 to 14, so two swapped fields change the text.
// The fields that must not appear get values outside that range.
FirmwareRelease DistinctRelease() {
  FirmwareRelease r{};
  r.image_checksum_a = 0xAAAA;
  r.image_checksum_b = 0xBBBB;
  r.settings = 1, r.network_settings = 2, r.time_settings = 3, r.caller_alias = 4;
  r.apartment_range = 5, r.route = 6, r.vlan = 7, r.caller_alias_settings = 8;
  r.further_kind1 = 90, r.further_kind2 = 91, r.further_kind3 = 92;
  r.periph_board_settings = 9, r.nfc_settings = 10, r.digital_states = 11;
  r.keypad_settings = 12, r.ukd_settings = 13, r.general_states = 14, r.reserved = 99;
  return r;
}

std::string Text(const RecordVersionsMessage& message) {
  char buffer[1024];
  EXPECT_GT(message.ToJsonString(buffer, sizeof buffer), 0);
  return buffer;
}

// The binding writes members in insertion order without white space.
TEST(RecordVersionsMessage, KeysCarryTheFieldsOfTheSameNameInOrder) {
  const FirmwareRelease release = DistinctRelease();
  // callerAliasSettings carries 8 but stands last: the order is that of the keys, not of the
  // values.
  EXPECT_EQ(Text(RecordVersionsMessage(&release)),
            "{\"settings\":1,\"networkSettings\":2,\"timeSettings\":3,\"callerAlias\":4,"
            "\"apartmentRange\":5,\"route\":6,\"vLan\":7,\"periphBoardSettings\":9,\"nfcSettings\":10,"
            "\"digitalStates\":11,\"keypadSettings\":12,\"ukdSettings\":13,\"generalStates\":14,"
            "\"callerAliasSettings\":8}");
}

TEST(RecordVersionsMessage, NullReleaseGivesZeros) {
  // A null release still gives the full set of keys, with 0 for each, not an empty object.
  EXPECT_EQ(Text(RecordVersionsMessage(nullptr)),
            "{\"settings\":0,\"networkSettings\":0,\"timeSettings\":0,\"callerAlias\":0,"
            "\"apartmentRange\":0,\"route\":0,\"vLan\":0,\"periphBoardSettings\":0,\"nfcSettings\":0,"
            "\"digitalStates\":0,\"keypadSettings\":0,\"ukdSettings\":0,\"generalStates\":0,"
            "\"callerAliasSettings\":0}");
}

TEST(RecordVersionsMessage, ChecksumsFurtherKindsAndReservedAreNotPublished) {
  FirmwareRelease a = DistinctRelease();
  FirmwareRelease b = a;
  // The two releases now differ in these six fields alone, so equal texts show that none of them
  // is published.
  b.image_checksum_a = 1, b.image_checksum_b = 2, b.further_kind1 = 3, b.further_kind2 = 4;
  b.further_kind3 = 5, b.reserved = 6;
  EXPECT_EQ(Text(RecordVersionsMessage(&a)), Text(RecordVersionsMessage(&b)));
  const FirmwareRelease& row = FirmwareCompatibilityTable[12];
  const std::string text = Text(RecordVersionsMessage(&row));
  // Versions are written in decimal. The comma in the searched text marks the end of the number,
  // so a longer one with the same first digits doesn't match.
  EXPECT_NE(text.find("\"settings\":270795056,"), std::string::npos) << text;  // 0x10240130
  EXPECT_NE(text.find("\"ukdSettings\":539168792,"), std::string::npos) << text;  // 0x20231018
}

}  // namespace
