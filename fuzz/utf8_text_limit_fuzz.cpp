// Arbitrary bytes, terminated or not, through the bounded UTF-8 conversion in
// both of its widths: it must stay inside the source field and write exactly
// 2n + 1 bytes ending in zero.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "settings/versions/utf8_text_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t n : {size_t{32}, size_t{64}}) {
    std::vector<uint8_t> source(data, data + size);
    std::vector<uint8_t> destination(2 * n + 1, 0xAA);
    settings::Utf8TextLimit(destination.data(), source.data(), source.size(), n);
    if (destination[2 * n] != 0) std::abort();
  }
  return 0;
}
