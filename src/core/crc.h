#pragma once
// Checksums of the firmware update: CRC-32 answers each received block, CRC-64
// verifies the whole written partition against the image header.
//
// crc32: the reflected CRC-32 of zlib, Ethernet and PNG (polynomial
// 0xEDB88320). The previous value is complemented on entry and the result on
// exit, so a first call passes 0 and a long input may be fed piecewise.
// Length 0 returns the previous value unchanged.
//
// CRC-64: MSB-first, ECMA-182 polynomial 0x42F0E1EBA9EA3693, state starting
// at 0, final value inverted. None of these allocate.

#include <cstddef>
#include <cstdint>

// The two CRC-32 entry points are exported by the program under these names
// with C linkage, and a library of the process that calls zlib's crc32 may
// bind to this one instead. So crc32 keeps zlib's signature to the byte: the
// value in and out is an unsigned long, of which only the low 32 bits count
// on entry and which has its high bits clear on exit (on a 64-bit target). A
// null buffer with a nonzero length gives 0, as zlib's does.
extern "C" {
unsigned long crc32(unsigned long previous, const unsigned char* data, unsigned int length);
// crc32 over count 32-bit words taken as bytes in memory order.
uint32_t CalcCrc32(uint32_t previous, const uint32_t* words, uint32_t count);
}

uint64_t Crc64Update(const uint8_t* data, size_t length, uint64_t state);
uint64_t Crc64Final(uint64_t state);
