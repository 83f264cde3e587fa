#pragma once
// Little-endian field access for the computed steps of the record history.
// Records are plain byte arrays; fields are often unaligned.

#include <cstdint>
#include <cstring>

namespace settings::fields {

inline uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline int32_t ReadI32(const uint8_t* p) {
  uint32_t u = ReadU32(p);
  int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteI32(uint8_t* p, int32_t v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  WriteU32(p, u);
}

}  // namespace settings::fields
