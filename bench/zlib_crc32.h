#pragma once
// zlib's CRC-32, reached through a unit of its own so that zlib's header and
// the service's crc.h never meet in one translation unit.

#include <cstddef>
#include <cstdint>

uint32_t ZlibCrc32(uint32_t previous, const uint8_t* data, size_t length);
