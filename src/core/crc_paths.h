#pragma once
// The individual ways of computing the checksums of crc.h, for the tests that
// hold them against each other and for the benchmarks. The public calls pick
// the fastest one available on this CPU, in the order listed here: carry-less
// multiply (x86-64), the ARMv8 instructions, the tables.
//
// A path with an *Available() call may run only where that returns true (it
// executes instructions the CPU may lack); on other architectures it is built
// as the table fallback and its *Available() is false.
//
// Every Crc32* here works on the raw register: no complement on entry or exit.

#include <cstddef>
#include <cstdint>

namespace crc_paths {

// One byte per step through the 256-entry table: the definition.
uint32_t Crc32ByteLoop(uint32_t reg, const uint8_t* data, size_t length);
// The table fallback of CPUs with many registers (x86-64, AArch64): four
// 1 KiB streams side by side, sixteen bytes per step each through sixteen
// tables, joined through a shift table; then sixteen bytes per step, then
// single bytes. Any alignment.
uint32_t Crc32Sliced(uint32_t reg, const uint8_t* data, size_t length);
// The table fallback of 32-bit ARM (ARMv7 has no CRC instructions): one
// stream, eight bytes per step through the first eight of those tables,
// each table's base in a register of its own, where the streams above run
// out of registers and spill. Any alignment. Linked into the program on
// 32-bit ARM only.
uint32_t Crc32Sliced8(uint32_t reg, const uint8_t* data, size_t length);
// Carry-less multiply folding where the CPU has it (false otherwise; the
// call then falls back to Crc32Sliced).
bool Crc32ClmulAvailable();
uint32_t Crc32Clmul(uint32_t reg, const uint8_t* data, size_t length);
// The ARMv8 CRC32 instructions (AArch64, and AArch32 on ARMv8 cores), eight
// bytes per instruction in four 1 KiB streams side by side.
bool Crc32Armv8Available();
uint32_t Crc32Armv8(uint32_t reg, const uint8_t* data, size_t length);
// The path crc32 and CalcCrc32 take on this CPU: "clmul", "armv8" or "table".
const char* Crc32PathName();

uint64_t Crc64ByteLoop(const uint8_t* data, size_t length, uint64_t state);
// Sixteen bytes per step through sixteen tables.
uint64_t Crc64Sliced(const uint8_t* data, size_t length, uint64_t state);
// Carry-less multiply folding where the CPU has it (else Crc64Sliced).
bool Crc64ClmulAvailable();
uint64_t Crc64Clmul(const uint8_t* data, size_t length, uint64_t state);
// ARMv8 PMULL folding, the same folding as Crc64Clmul (cores with the crypto
// extension, little-endian).
bool Crc64PmullAvailable();
uint64_t Crc64Pmull(const uint8_t* data, size_t length, uint64_t state);
// The path Crc64Update takes on this CPU: "clmul", "pmull" or "table".
const char* Crc64PathName();

}  // namespace crc_paths
