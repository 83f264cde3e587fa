#include "zlib_crc32.h"

#include <zlib.h>

// The service's crc32 is a C symbol of the same name and wins the link over
// the shared libz, so zlib's own code is reached as crc32_z: the function
// behind zlib's crc32, with a size_t length.
static_assert(ZLIB_VERNUM >= 0x1290, "crc32_z came with zlib 1.2.9");

uint32_t ZlibCrc32(uint32_t previous, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(::crc32_z(previous, data, length));
}
