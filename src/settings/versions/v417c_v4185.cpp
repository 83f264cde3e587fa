// Steps v0000417D..v00004185 (entries 3..11), from 14536 to 14640 bytes:
// small insertions, the model name, and two rescalings (entries 5 and 9).
#include <cstdint>
#include <iterator>

#include "settings/versions/early_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadI32;
using fields::WriteI32;

constexpr Op kUp3[] = {
    Copy(0, 0, 2109),
    Value(2109, 0, 1),
    Value(2110, 0, 1),
    Value(2111, 0, 1),
    Value(2112, 0, 1),
    Copy(2109, 2113, 49),
    Copy(2160, 2164, 12376),
};
constexpr Op kDown3[] = {
    Copy(0, 0, 2109),
    Copy(2113, 2109, 49),
    Copy(2164, 2160, 12376),
};

constexpr Op kUp4[] = {
    Copy(0, 0, 8735),
    Value(8735, 0, 1),
    Copy(8736, 8736, 5804),
};
constexpr Op kDown4[] = {
    Copy(0, 0, 8735),
    Copy(8736, 8736, 5804),
};

// Entry 5: the second value of each audio profile moves to a level 0..15.
// Each formula runs in single precision, one operation at a time in the
// order written; every intermediate goes through a volatile float so that
// the compiler can neither fuse two steps (multiply-add) nor keep more
// precision. An int32 input stays far inside the float range, so r is never
// NaN or infinite; clamping before the conversion keeps it in range.
int32_t StoredLevel(float r) {
  if (!(r >= 0.0f)) return 0;
  if (r > 15.0f) return 15;
  return static_cast<int32_t>(r);
}
// F(v) = ((v × 46 / 15 + 10 + 16) × 15) / 72
int32_t F(int32_t v) {
  volatile float r = static_cast<float>(v);
  r = r * 46.0f;
  r = r / 15.0f;
  r = r + 10.0f;
  r = r + 16.0f;
  r = r * 15.0f;
  r = r / 72.0f;
  return StoredLevel(r);
}
// G(v) = ((v × 72 / 15 − 16 − 10) × 15) / 46
int32_t G(int32_t v) {
  volatile float r = static_cast<float>(v);
  r = r * 72.0f;
  r = r / 15.0f;
  r = r - 16.0f;
  r = r - 10.0f;
  r = r * 15.0f;
  r = r / 46.0f;
  return StoredLevel(r);
}
template <uint32_t kAt>
void LevelUp(uint8_t* d, const uint8_t* s) {
  WriteI32(d + kAt, F(ReadI32(s + kAt)));
}
template <uint32_t kAt>
void LevelDown(uint8_t* d, const uint8_t* s) {
  WriteI32(d + kAt, G(ReadI32(s + kAt)));
}

constexpr Op kUp5[] = {
    Copy(0, 0, 1040),
    Compute(1040, 4, LevelUp<1040>, 1040, 4),
    Copy(1044, 1044, 12452),
    Compute(13496, 4, LevelUp<13496>, 13496, 4),
    Copy(13500, 13500, 1040),
};
constexpr Op kDown5[] = {
    Copy(0, 0, 1040),
    Compute(1040, 4, LevelDown<1040>, 1040, 4),
    Copy(1044, 1044, 12452),
    Compute(13496, 4, LevelDown<13496>, 13496, 4),
    Copy(13500, 13500, 1040),
};

constexpr Op kUp6[] = {
    Copy(0, 0, 2096),
    Value(2096, 1, 1),
    Value(2097, 10, 1),
    Value(2098, 0, 1),
    Value(2099, 0, 1),
    Value(2100, 0, 1),
    Copy(2096, 2104, 66),
    Copy(2164, 2172, 12376),
};
constexpr Op kDown6[] = {
    Copy(0, 0, 2096),
    Copy(2104, 2096, 66),
    Copy(2172, 2164, 12376),
};

// The device's model name, 7 characters and the terminator.
constexpr char kModelName[] = "OX-2050";
static_assert(sizeof kModelName == 8, "the model name is written as 8 bytes");

constexpr Op kUp7[] = {
    Copy(0, 0, 14548),
    Value(14548, 0, 1),
    Value(14549, 0, 1),
    String(14550, kModelName, 8),
    Value(14616, 0, 4),
};
constexpr Op kDown7[] = {
    Copy(0, 0, 14548),
};

constexpr Op kUp8[] = {
    Copy(0, 0, 9164),
    Value(9164, 0, 1),
    Copy(9164, 9168, 5456),
};
constexpr Op kDown8[] = {
    Copy(0, 0, 9164),
    Copy(9168, 9164, 5456),
};

// Entry 9: ×10 with the minimum taken on signed values, so a negative value
// stays negative. Computed in 64 bits; a product below INT32_MIN (a value
// under -214748364) is stored as INT32_MIN rather than wrapping to a
// positive number.
int32_t TenfoldCapped(int32_t v) {
  int64_t t = int64_t{v} * 10;
  if (t > 1800) t = 1800;
  if (t < INT32_MIN) t = INT32_MIN;
  return static_cast<int32_t>(t);
}
template <uint32_t kAt>
void TenfoldUp(uint8_t* d, const uint8_t* s) {
  WriteI32(d + kAt, TenfoldCapped(ReadI32(s + kAt)));
}
// Truncating towards zero: -15 gives -1.
template <uint32_t kAt>
void TenthDown(uint8_t* d, const uint8_t* s) {
  WriteI32(d + kAt, ReadI32(s + kAt) / 10);
}

constexpr Op kUp9[] = {
    Copy(0, 0, 8324),
    Compute(8324, 4, TenfoldUp<8324>, 8324, 4),
    Compute(8328, 4, TenfoldUp<8328>, 8328, 4),
    Copy(8332, 8332, 6292),
};
constexpr Op kDown9[] = {
    Copy(0, 0, 8324),
    Compute(8324, 4, TenthDown<8324>, 8324, 4),
    Compute(8328, 4, TenthDown<8328>, 8328, 4),
    Copy(8332, 8332, 6292),
};

constexpr Op kUp10[] = {
    Copy(0, 0, 2077),
    Value(2077, 128, 1),
    Value(2078, 62, 1),
    Value(2079, 0, 1),
    Value(2080, 0, 1),
    Copy(2080, 2084, 12465),
    Value(14549, 128, 1),
    Value(14550, 62, 1),
    Value(14551, 0, 1),
    Value(14552, 0, 1),
    Copy(14548, 14556, 76),
};
constexpr Op kDown10[] = {
    Copy(0, 0, 2077),
    Copy(2084, 2080, 12465),
    Copy(14556, 14548, 76),
};

constexpr Op kUp11[] = {
    Copy(0, 0, 14632),
    Value(14632, 1, 4),
    Value(14636, 8000, 4),
};
constexpr Op kDown11[] = {
    Copy(0, 0, 14632),
};

constexpr HistoryStep kSteps[] = {
    {0x0000417D, 14536, 14540, ConversionOf(kUp3), ConversionOf(kDown3)},
    {0x0000417E, 14540, 14540, ConversionOf(kUp4), ConversionOf(kDown4)},
    {0x0000417F, 14540, 14540, ConversionOf(kUp5), ConversionOf(kDown5)},
    {0x00004180, 14540, 14548, ConversionOf(kUp6), ConversionOf(kDown6)},
    {0x00004181, 14548, 14620, ConversionOf(kUp7), ConversionOf(kDown7)},
    {0x00004182, 14620, 14624, ConversionOf(kUp8), ConversionOf(kDown8)},
    {0x00004183, 14624, 14624, ConversionOf(kUp9), ConversionOf(kDown9)},
    {0x00004184, 14624, 14632, ConversionOf(kUp10), ConversionOf(kDown10)},
    {0x00004185, 14632, 14640, ConversionOf(kUp11), ConversionOf(kDown11)},
};

}  // namespace

History StepsV417cToV4185() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
