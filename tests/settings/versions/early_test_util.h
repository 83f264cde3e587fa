#pragma once
// Helpers of the tests of the early settings history (v0000417C..v0000419D).

#include <cstdint>
#include <random>

#include "record_test_util.h"
#include "settings/versions/initial_record.h"

namespace early_test {

using namespace record_test;

// The fresh v00004167 record of the initial fill.
inline Record FreshRecord() {
  Record r(settings::kInitialRecordSize, 0);
  settings::RunConversion(&settings::kInitialFill, r.data(), nullptr);
  return r;
}

// The fresh record brought up to `version` (0x4167..0x419D).
inline Record FreshRecordOf(uint32_t version) {
  Record r = FreshRecord();
  for (uint32_t v = 0x417C; v <= version; v = v == 0x4167 ? 0x417C : v + 1) r = Up(v, r);
  return r;
}

// The version before `version` in the early chain.
inline uint32_t Previous(uint32_t version) { return version == 0x417C ? 0x4167 : version - 1; }

// A record of random bytes, none of them zero, so that every byte a
// conversion drops or clears shows.
inline Record RandomNonZero(size_t size, std::mt19937& random) {
  Record r(size);
  for (uint8_t& byte : r) byte = static_cast<uint8_t>(random() % 255 + 1);
  return r;
}

}  // namespace early_test
