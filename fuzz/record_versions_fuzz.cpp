// Arbitrary image headers through the choice of the target release and the
// record versions message built from it, into buffers of any size.
//
// Input: the 116 header bytes (zero-padded when shorter), then one byte for
// the size of a second, smaller text buffer.
//
// What must hold: the target is the known row when the image checksum is in
// the compatibility table, else the header's own row exactly when that needs
// a downgrade; the message is one JSON object of the fourteen members in
// their order with the release's values; a buffer too small gets an empty
// text and 0, never a byte past its end.
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_target.h"
#include "update/firmware_header.h"
#include "update/firmware_release.h"
#include "update/record_versions_message.h"

namespace record_versions_fuzz {

constexpr size_t kTextSize = 1024;

struct Member {
  const char* key;
  uint32_t FirmwareRelease::*field;
};
const Member kMembers[RecordVersionsMessage::kMemberCount] = {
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

void CheckMessage(const FirmwareRelease& release, size_t small_size) {
  const RecordVersionsMessage message(&release);
  std::unique_ptr<char[]> text(new char[kTextSize]);
  const int length = message.ToJsonString(text.get(), kTextSize);
  FUZZ_CHECK(length > 0 && static_cast<size_t>(length) < kTextSize && text[static_cast<size_t>(length)] == '\0');
  if (length <= 0) return;

  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text.get(), nullptr, false);
  FUZZ_CHECK(parsed.is_object() && parsed.size() == RecordVersionsMessage::kMemberCount);
  if (!parsed.is_object() || parsed.size() != RecordVersionsMessage::kMemberCount) return;
  size_t i = 0;
  for (auto member = parsed.begin(); member != parsed.end(); ++member, ++i) {
    FUZZ_CHECK(member.key() == kMembers[i].key);
    FUZZ_CHECK(member->is_number_unsigned() && member->get<uint64_t>() == release.*kMembers[i].field);
  }

  // An exact-size buffer, so that a write past its end is seen.
  std::unique_ptr<char[]> small(new char[small_size]);
  const int small_length = message.ToJsonString(small.get(), small_size);
  if (static_cast<size_t>(length) < small_size) {
    FUZZ_CHECK(small_length == length && std::memcmp(small.get(), text.get(), static_cast<size_t>(length) + 1) == 0);
  } else {
    FUZZ_CHECK(small_length == 0 && (small_size == 0 || small[0] == '\0'));
  }
}

bool SameRelease(const FirmwareRelease& a, const FirmwareRelease& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace record_versions_fuzz

FUZZ_TARGET(record_versions_fuzz) {
  using namespace record_versions_fuzz;
  FuzzInput in(data, size);
  uint8_t bytes[kFirmwareHeaderSize] = {};
  const std::vector<uint8_t> head = in.Take(kFirmwareHeaderSize);
  if (!head.empty()) std::memcpy(bytes, head.data(), head.size());
  const FirmwareHeader header = FirmwareHeaderFromBytes(bytes);
  const size_t small_size = size_t{in.Byte()} * 2;

  const FirmwareRelease own = ReleaseFromHeader(header);
  FUZZ_CHECK(own.image_checksum_a == 0 && own.image_checksum_b == 0 && own.reserved == 0);
  const std::optional<FirmwareRelease> target = TargetReleaseFor(header);
  if (const FirmwareRelease* known = FindKnownRelease(header.ImageChecksum())) {
    FUZZ_CHECK(known->image_checksum_a == header.ImageChecksum() || known->image_checksum_b == header.ImageChecksum());
    FUZZ_CHECK(target && SameRelease(*target, *known));
  } else {
    FUZZ_CHECK(target.has_value() == NeedsAutoDowngrade(own));
    if (target) FUZZ_CHECK(SameRelease(*target, own));
  }
  CheckMessage(own, small_size);
  if (target) CheckMessage(*target, small_size);
  return 0;
}
