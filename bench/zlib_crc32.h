#pragma once
// zlib's crc32, reached through a unit of its own so that zlib's C symbol
// and the service's crc32 never meet in one translation unit.

#include <cstddef>
#include <cstdint>

uint32_t ZlibCrc32(uint32_t previous, const uint8_t* data, size_t length);
