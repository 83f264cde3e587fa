#pragma once
// The record versions message on "migration/downgrade/versions": the layout
// version each stored record kind must have for the firmware being
// installed, taken from a FirmwareRelease. Fourteen numbers; the release's
// checksums, further kinds and reserved field are not part of it.

#include <array>
#include <cstdint>

#include "platform/json_object.h"

struct FirmwareRelease;

class RecordVersionsMessage : public JsonObject {
 public:
  static constexpr size_t kMemberCount = 14;

  // The release's versions, or 0 for every member when release is null.
  explicit RecordVersionsMessage(const FirmwareRelease* release);
  ~RecordVersionsMessage() override;

  // Current values in insertion order.
  const std::array<JsonUint32Handle, kMemberCount>& Handles() const { return handles_; }

 private:
  std::array<JsonUint32Handle, kMemberCount> handles_{};
};
