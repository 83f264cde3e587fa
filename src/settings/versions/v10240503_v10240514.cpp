// Step v10240514 (entry 63), 16600 to 15580 bytes: the two audio profiles
// become one, their levels a master level and two relative levels, and the
// pair {mode, rate} one mode code.
#include <cstring>
#include <iterator>

#include "settings/versions/late_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadI32;
using fields::ReadU32;
using fields::WriteI32;
using fields::WriteU32;

// An audio profile is 1048 bytes: value 1, level, value 3, value 4 (-1: not
// set), flag, text[1024], four uint8, uint8, 2 padding.
constexpr uint32_t kFirstProfile = 1036;
constexpr uint32_t kSecondProfile = 15016;  // in v10240503 only
constexpr uint32_t kProfileSize = 1048;
constexpr uint32_t kLevel = 4;
constexpr uint32_t kValue4 = 12;

// v10240503 fields of the mode pair.
constexpr uint32_t kMode = 16160;
constexpr uint32_t kRate = 16164;
// v10240514 fields.
constexpr uint32_t kModeCode = 15140;

// The kept profile: the second one unless only the first one has its value 4 set.
uint32_t KeptProfile(const uint8_t* s) {
  bool second_unset = ReadI32(s + kSecondProfile + kValue4) == -1;
  bool first_unset = ReadI32(s + kFirstProfile + kValue4) == -1;
  return second_unset && !first_unset ? kFirstProfile : kSecondProfile;
}

// Rounds a level ratio: truncate, add 1 when the rest is above 0.5, cap at 15.
// Ratios below the int32 range are clamped first (levels outside 0..15 get
// there) and NaN, which no int32 input produces, gives 0, so no input reaches
// an out-of-range conversion.
int32_t RoundedLevel(float f) {
  if (f != f) return 0;
  if (f >= 15.0f) return 15;  // n >= 15 in any case
  if (f < -2147483648.0f) f = -2147483648.0f;
  int32_t n = static_cast<int32_t>(f);
  if (f - static_cast<float>(n) > 0.5f) ++n;
  return n >= 15 ? 15 : n;
}
// Level x relative to y on the 0..15 scale.
int32_t R(int32_t x, int32_t y) {
  if (x == 0 || y == 0) return 0;
  return RoundedLevel(static_cast<float>((15.0 / y) * x));
}
// Relative level x back to an absolute one under master level m.
int32_t S(int32_t x, int32_t m) {
  if (x == 0 || m == 0) return 0;
  return RoundedLevel(static_cast<float>((x / 15.0) * m));
}

// Up: the kept profile's fields behind its value 1 and level.
void KeptValues(uint8_t* d, const uint8_t* s) {
  std::memcpy(d + 1044, s + KeptProfile(s) + 8, 8);
}
void KeptFlagAndText(uint8_t* d, const uint8_t* s) {
  std::memcpy(d + 1052, s + KeptProfile(s) + 16, 1 + 1024);
}
void KeptTail(uint8_t* d, const uint8_t* s) {
  std::memcpy(d + 2077, s + KeptProfile(s) + 1041, 4 + 1);
}

// Up: master level at 1040 and the level block at 15016..15043.
void MasterLevel(uint8_t* d, const uint8_t* s) {
  int32_t a = ReadI32(s + kFirstProfile + kLevel);
  int32_t b = ReadI32(s + kSecondProfile + kLevel);
  WriteI32(d + 1040, a >= b ? a : b);
}
void LevelBlock(uint8_t* d, const uint8_t* s) {
  int32_t a = ReadI32(s + kFirstProfile + kLevel);
  int32_t b = ReadI32(s + kSecondProfile + kLevel);
  WriteU32(d + 15016, ReadU32(s + kFirstProfile));
  WriteU32(d + 15024, ReadU32(s + kSecondProfile));
  WriteU32(d + 15036, ReadU32(s + kFirstProfile));
  WriteU32(d + 15040, 15);
  if (a >= b) {
    WriteI32(d + 15020, 15);
    WriteI32(d + 15032, 15);
    WriteI32(d + 15028, R(b, a));
  } else {
    WriteI32(d + 15028, 15);
    WriteI32(d + 15020, R(a, b));
    WriteI32(d + 15032, R(a, b));
  }
}

void ModeCode(uint8_t* d, const uint8_t* s) {
  uint32_t mode = ReadU32(s + kMode);
  uint32_t code;
  if (ReadU32(s + kRate) == 8000) {
    code = mode;
  } else {
    code = mode == 1 ? 4 : mode == 2 ? 5 : mode == 0 ? 3 : 0;
  }
  WriteU32(d + kModeCode, code);
}

constexpr Op kUp63[] = {
    Copy(0, 0, 1036),
    Value(1036, 15, 4),
    Compute(1040, 4, MasterLevel, kFirstProfile, kSecondProfile + 8 - kFirstProfile),
    Compute(1044, 8, KeptValues, kFirstProfile, kSecondProfile + kProfileSize - kFirstProfile),
    Compute(1052, 1025, KeptFlagAndText, kFirstProfile,
            kSecondProfile + kProfileSize - kFirstProfile),
    Compute(2077, 5, KeptTail, kFirstProfile, kSecondProfile + kProfileSize - kFirstProfile),
    Copy(2084, 2084, 12932),
    Compute(15016, 28, LevelBlock, kFirstProfile, kSecondProfile + 8 - kFirstProfile),
    Copy(16064, 15044, 96),
    Compute(kModeCode, 4, ModeCode, kMode, 8),
    Value(15144, 15, 4),
    Copy(16168, 15148, 34),
    Copy(16204, 15184, 396),
};

// Down: both profiles come back as copies of the one profile; value 1 and the
// levels come from the level block.
void FirstValue1(uint8_t* d, const uint8_t* s) { WriteU32(d + 1036, ReadU32(s + 15016)); }
void SecondValue1(uint8_t* d, const uint8_t* s) { WriteU32(d + 15016, ReadU32(s + 15024)); }
void FirstLevel(uint8_t* d, const uint8_t* s) {
  int32_t a = ReadI32(s + 15020);
  int32_t b = ReadI32(s + 15028);
  int32_t m = ReadI32(s + 1040);
  WriteI32(d + 1040, a >= b ? m : S(a, m));
}
void SecondLevel(uint8_t* d, const uint8_t* s) {
  int32_t a = ReadI32(s + 15020);
  int32_t b = ReadI32(s + 15028);
  int32_t m = ReadI32(s + 1040);
  WriteI32(d + 15020, a >= b ? S(b, m) : m);
}
void ModeAndRate(uint8_t* d, const uint8_t* s) {
  uint32_t code = ReadU32(s + kModeCode);
  uint32_t mode = code;
  uint32_t rate = 8000;
  if (code == 4 || code == 5 || code == 3) {
    mode = code == 4 ? 1 : code == 5 ? 2 : 0;
    rate = 16000;
  }
  WriteU32(d + kMode, mode);
  WriteU32(d + kRate, rate);
}

constexpr Op kDown63[] = {
    Copy(0, 0, 1036),
    Compute(1036, 4, FirstValue1, 15016, 4),
    Compute(1040, 4, FirstLevel, 1040, 15032 - 1040),
    Copy(1044, 1044, kProfileSize - 8),
    Copy(2084, 2084, 12932),
    Compute(15016, 4, SecondValue1, 15024, 4),
    Compute(15020, 4, SecondLevel, 1040, 15032 - 1040),
    Copy(1044, 15024, kProfileSize - 8),
    Copy(15044, 16064, 96),
    Compute(kMode, 8, ModeAndRate, kModeCode, 4),
    Copy(15148, 16168, 34),
    Copy(15184, 16204, 396),
};

constexpr HistoryStep kSteps[] = {
    {0x10240514, 16600, 15580, ConversionOf(kUp63), ConversionOf(kDown63)},
};

}  // namespace

History StepsV10240503ToV10240514() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
