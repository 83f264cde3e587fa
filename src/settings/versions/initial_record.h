#pragma once
// The initial settings record, version v00004167 (16372 bytes): the up
// conversion of migration entry 1, which builds the record from nothing.

#include <cstdint>

#include "settings/versions/conversion.h"

namespace settings {

inline constexpr uint32_t kInitialRecordVersion = 0x4167;
inline constexpr uint32_t kInitialRecordSize = 16372;

// Ignores its source; the destination must be 16372 zero bytes.
extern const Conversion kInitialFill;

}  // namespace settings
