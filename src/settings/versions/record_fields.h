#pragma once
// Little-endian field access for the computed steps of the record history.
// Records are plain byte arrays; fields are often unaligned.

#include <cstdint>
#include <cstring>

#include "core/little_endian.h"

namespace settings::fields {

inline uint16_t ReadU16(const uint8_t* p) { return LoadLittle16(p); }
inline uint32_t ReadU32(const uint8_t* p) { return LoadLittle32(p); }
inline int32_t ReadI32(const uint8_t* p) {
  uint32_t u = ReadU32(p);
  int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline void WriteU16(uint8_t* p, uint16_t v) { StoreLittle16(p, v); }
inline void WriteU32(uint8_t* p, uint32_t v) { StoreLittle32(p, v); }
inline void WriteI32(uint8_t* p, int32_t v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  WriteU32(p, u);
}

}  // namespace settings::fields
