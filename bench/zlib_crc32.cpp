#include "zlib_crc32.h"

#include <zlib.h>

uint32_t ZlibCrc32(uint32_t previous, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(::crc32(previous, data, static_cast<uInt>(length)));
}
