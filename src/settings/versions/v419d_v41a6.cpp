// Steps v0000419E..v000041A6 (entries 36..44), from 16088 to 16392 bytes.
#include <cstring>
#include <iterator>

#include "settings/versions/late_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadI32;
using fields::WriteI32;

// Entry 36 down: older versions know the byte at 14708 only as 0 or 1.
void FlagAt14708(uint8_t* d, const uint8_t* s) { d[14708] = s[14708] == 1 ? 1 : 0; }

constexpr Op kUp36[] = {Copy(0, 0, 16088)};
constexpr Op kDown36[] = {
    Copy(0, 0, 14708),
    Compute(14708, 1, FlagAt14708, 14708, 1),
    Copy(14709, 14709, 1379),
};

constexpr Op kUp37[] = {
    Copy(0, 0, 13872),
    Text(13872, 13872, 255),
    Text(14128, 14128, 255),
    Text(14384, 14384, 255),
    Copy(14640, 14640, 16),
    Value(14656, 10, 4),
    Value(14660, 10, 4),
    Value(14664, 10, 4),
    Value(14668, 10, 4),
    Value(14672, 0, 4),
    Copy(14676, 14676, 12),
    Value(14688, 1, 4),
    Copy(14708, 14692, 1380),
};
constexpr Op kDown37[] = {
    Copy(0, 0, 13872),
    Text(13872, 13872, 255),
    Text(14128, 14128, 255),
    Text(14384, 14384, 255),
    Copy(14640, 14640, 48),
    Value(14704, 0, 4),
    Copy(14692, 14708, 1380),
};

constexpr Op kUp38[] = {Copy(0, 0, 10774), Value(10774, 0, 1), Copy(10776, 10776, 5296)};
constexpr Op kDown38[] = {Copy(0, 0, 10774), Copy(10776, 10776, 5296)};

// Entry 40 is entry 39 the other way round, operation for operation.
constexpr Op kInsert14692[] = {
    Copy(0, 0, 13872),
    Text(13872, 13872, 255),
    Text(14128, 14128, 255),
    Text(14384, 14384, 255),
    Copy(14640, 14640, 52),
    Value(14692, 100, 4),
    Copy(14692, 14696, 1380),
};
constexpr Op kRemove14692[] = {
    Copy(0, 0, 13872),
    Text(13872, 13872, 255),
    Text(14128, 14128, 255),
    Text(14384, 14384, 255),
    Copy(14640, 14640, 52),
    Copy(14696, 14692, 1380),
};

constexpr Op kUp41[] = {Copy(0, 0, 10761), Value(10761, 0, 1), Copy(10764, 10764, 5308)};
constexpr Op kDown41[] = {Copy(0, 0, 10761), Copy(10764, 10764, 5308)};

// The print script's old default, 44 characters; with its terminator 45 bytes.
constexpr char kOldPrintScript[] = "void unlock_command(){wait(3000);print(\"\");}";
constexpr uint32_t kPrintScript = 8408;
constexpr uint32_t kOldPrintScriptBytes = sizeof kOldPrintScript;
static_assert(kOldPrintScriptBytes == 45, "44 characters and the terminator");

// Entry 42 up: clearing the first byte empties the script only when it is
// exactly the old default (terminator included); any other script is kept.
void ClearOldPrintScript(uint8_t* d, const uint8_t* s) {
  bool old_default = std::memcmp(s + kPrintScript, kOldPrintScript, kOldPrintScriptBytes) == 0;
  d[kPrintScript] = old_default ? 0 : s[kPrintScript];
}
// Entry 42 down: an empty script gets the old default back, 45 bytes.
void RestoreOldPrintScript(uint8_t* d, const uint8_t* s) {
  if (s[kPrintScript] == 0) {
    std::memcpy(d + kPrintScript, kOldPrintScript, kOldPrintScriptBytes);
  } else {
    std::memcpy(d + kPrintScript, s + kPrintScript, kOldPrintScriptBytes);
  }
}

constexpr Op kUp42[] = {
    Copy(0, 0, kPrintScript),
    Compute(kPrintScript, 1, ClearOldPrintScript, kPrintScript, kOldPrintScriptBytes),
    Copy(kPrintScript + 1, kPrintScript + 1, 16072 - (kPrintScript + 1)),
};
constexpr Op kDown42[] = {
    Copy(0, 0, kPrintScript),
    Compute(kPrintScript, kOldPrintScriptBytes, RestoreOldPrintScript, kPrintScript,
            kOldPrintScriptBytes),
    Copy(kPrintScript + kOldPrintScriptBytes, kPrintScript + kOldPrintScriptBytes,
         16072 - (kPrintScript + kOldPrintScriptBytes)),
};

// "stun:" + a public host of 17 characters + ":19302", 29 bytes with the terminator.
constexpr char kDefaultStunServer[] = "stun:stun.l.google.com:19302";
static_assert(sizeof kDefaultStunServer == 29, "the URI keeps its stated length");

constexpr Op kUp43[] = {
    Copy(0, 0, 2213),
    Value(2213, 0, 1),
    Copy(2213, 2214, 4),
    Copy(2220, 2220, 13),
    Value(2233, 0, 1),
    Copy(2233, 2234, 4),
    Copy(2240, 2240, 13),
    Value(2253, 1, 1),
    Copy(2253, 2254, 4),
    Copy(2260, 2260, 13812),
    String(16072, kDefaultStunServer, sizeof kDefaultStunServer),
};
constexpr Op kDown43[] = {
    Copy(0, 0, 2213),
    Copy(2214, 2213, 4),
    Copy(2220, 2220, 13),
    Copy(2234, 2233, 4),
    Copy(2240, 2240, 13),
    Copy(2254, 2253, 4),
    Copy(2260, 2260, 13812),
};

// Entry 44: the audio levels move between two scales. Each formula runs in
// single precision, one operation at a time. The result is stored clamped to
// 0..15; anything not >= 0 (also NaN, which an int32 input cannot produce)
// gives 0, so no value reaches an out-of-range conversion.
int32_t StoredLevel(float r) {
  if (!(r >= 0.0f)) return 0;
  if (r > 15.0f) return 15;
  return static_cast<int32_t>(static_cast<double>(r) + 0.5);
}
float H(int32_t v) {
  float f = static_cast<float>(v);
  f = f * 72.0f;
  f = f / 15.0f;
  f = f - 16.0f;
  f = f + 10.0f;
  f = f * 15.0f;
  return f / 49.0f;
}
float K(int32_t v) {
  float f = static_cast<float>(v);
  f = f * 49.0f;
  f = f / 15.0f;
  f = f - 10.0f;
  f = f + 16.0f;
  f = f * 15.0f;
  return f / 72.0f;
}
template <uint32_t kAt>
void LevelUp(uint8_t* d, const uint8_t* s) {
  WriteI32(d + kAt, StoredLevel(H(ReadI32(s + kAt))));
}
template <uint32_t kAt>
void LevelDown(uint8_t* d, const uint8_t* s) {
  WriteI32(d + kAt, StoredLevel(K(ReadI32(s + kAt))));
}

constexpr Op kUp44[] = {
    Copy(0, 0, 1040),
    Compute(1040, 4, LevelUp<1040>, 1040, 4),
    Copy(1044, 1044, 13792),
    Compute(14836, 4, LevelUp<14836>, 14836, 4),
    Copy(14840, 14840, 1552),
};
constexpr Op kDown44[] = {
    Copy(0, 0, 1040),
    Compute(1040, 4, LevelDown<1040>, 1040, 4),
    Copy(1044, 1044, 13792),
    Compute(14836, 4, LevelDown<14836>, 14836, 4),
    Copy(14840, 14840, 1552),
};

constexpr HistoryStep kSteps[] = {
    {0x0000419E, 16088, 16088, ConversionOf(kUp36), ConversionOf(kDown36)},
    {0x0000419F, 16088, 16072, ConversionOf(kUp37), ConversionOf(kDown37)},
    {0x000041A0, 16072, 16072, ConversionOf(kUp38), ConversionOf(kDown38)},
    {0x000041A1, 16072, 16076, ConversionOf(kInsert14692), ConversionOf(kRemove14692)},
    {0x000041A2, 16076, 16072, ConversionOf(kRemove14692), ConversionOf(kInsert14692)},
    {0x000041A3, 16072, 16072, ConversionOf(kUp41), ConversionOf(kDown41)},
    {0x000041A4, 16072, 16072, ConversionOf(kUp42), ConversionOf(kDown42)},
    {0x000041A5, 16072, 16392, ConversionOf(kUp43), ConversionOf(kDown43)},
    {0x000041A6, 16392, 16392, ConversionOf(kUp44), ConversionOf(kDown44)},
};

}  // namespace

History StepsV419dToV41a6() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
