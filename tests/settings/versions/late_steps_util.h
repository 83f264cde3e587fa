#pragma once
// Helpers of the tests of the later settings history.

#include <cstdint>

#include "record_test_util.h"

namespace late_test {

using namespace record_test;

// A record of `size` bytes whose every byte is a (non-zero) function of its offset.
inline Record Patterned(size_t size, uint8_t seed = 0) {
  Record r(size);
  for (size_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed) % 255 + 1);
  return r;
}

}  // namespace late_test
