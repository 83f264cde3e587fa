// Which CRC instructions this ARM CPU has, as the kernel reports them. Built
// for the baseline architecture: the paths themselves are built for ARMv8
// with the extension they use, and may run only where these say so.

#include "core/crc_paths.h"

#if defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>
#endif
#if defined(__arm__)
#include <asm/hwcap.h>
#endif

namespace crc_paths {

#if defined(__aarch64__) || defined(__arm__)
// The PMULL path is built for little-endian targets only.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#endif

#if defined(__aarch64__)

bool Crc32Armv8Available() { return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0; }
bool Crc64PmullAvailable() { return kLittleEndian && (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0; }

#elif defined(__arm__)

// An ARMv8 core running 32-bit code reports its extensions in the second word.
bool Crc32Armv8Available() { return (getauxval(AT_HWCAP2) & HWCAP2_CRC32) != 0; }
bool Crc64PmullAvailable() {
  return kLittleEndian && (getauxval(AT_HWCAP2) & HWCAP2_PMULL) != 0 && (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
}

#else

bool Crc32Armv8Available() { return false; }
bool Crc64PmullAvailable() { return false; }

#endif

}  // namespace crc_paths
