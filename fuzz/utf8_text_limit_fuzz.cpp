// Arbitrary bytes, terminated or not, through the bounded UTF-8 conversion in
// both of its widths: it must stay inside the source field and write exactly
// 2n + 1 bytes ending in zero.
//
// The source is an exact-size heap copy that is never null (an empty vector's
// data() is, and no record field ever is), so that AddressSanitizer sees a
// read past its width.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_target.h"
#include "settings/versions/utf8_text_limit.h"

FUZZ_TARGET(utf8_text_limit_fuzz) {
  std::unique_ptr<uint8_t[]> source(new uint8_t[size]);
  if (size > 0) std::memcpy(source.get(), data, size);
  for (size_t n : {size_t{32}, size_t{64}}) {
    std::vector<uint8_t> destination(2 * n + 1, 0xAA);
    settings::Utf8TextLimit(destination.data(), source.get(), size, n);
    FUZZ_CHECK(destination[2 * n] == 0);
  }
  return 0;
}
