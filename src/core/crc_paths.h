#pragma once
// The individual ways of computing the checksums of crc.h, for the tests that
// hold them against each other and for the benchmarks. The public calls pick
// the fastest one available on this CPU.
//
// Every Crc32* here works on the raw register: no complement on entry or exit.

#include <cstddef>
#include <cstdint>

namespace crc_paths {

// One byte per step through the 256-entry table: the definition.
uint32_t Crc32ByteLoop(uint32_t reg, const uint8_t* data, size_t length);
// The table fallback: four 1 KiB streams side by side, sixteen bytes per
// step each through sixteen tables, joined through a shift table; then
// sixteen bytes per step, then single bytes. Any alignment.
uint32_t Crc32Sliced(uint32_t reg, const uint8_t* data, size_t length);
// Carry-less multiply folding where the CPU has it (false otherwise; the
// call then falls back to Crc32Sliced).
bool Crc32ClmulAvailable();
uint32_t Crc32Clmul(uint32_t reg, const uint8_t* data, size_t length);

uint64_t Crc64ByteLoop(const uint8_t* data, size_t length, uint64_t state);
// Sixteen bytes per step through sixteen tables.
uint64_t Crc64Sliced(const uint8_t* data, size_t length, uint64_t state);
// Carry-less multiply folding where the CPU has it (else Crc64Sliced).
bool Crc64ClmulAvailable();
uint64_t Crc64Clmul(const uint8_t* data, size_t length, uint64_t state);

}  // namespace crc_paths
