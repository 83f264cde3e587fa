// Steps v10221221..v10240503 (entries 45..62), from 16392 to 16600 bytes.
#include <cstring>
#include <iterator>

#include "settings/versions/late_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadU32;
using fields::WriteU32;

constexpr Op kUp45[] = {Copy(0, 0, 15884), Value(15884, 0, 1), Copy(15884, 15888, 508)};
constexpr Op kDown45[] = {Copy(0, 0, 15884), Copy(15888, 15884, 508)};

// Entry 46: the flag moves and is inverted on the whole byte (2 becomes 3).
void InvertedFrom15884(uint8_t* d, const uint8_t* s) { d[10372] = s[15884] ^ 1; }
void InvertedFrom10372(uint8_t* d, const uint8_t* s) { d[15884] = s[10372] ^ 1; }

constexpr Op kUp46[] = {
    Copy(0, 0, 10372),
    Compute(10372, 1, InvertedFrom15884, 15884, 1),
    Copy(10372, 10376, 5512),
    Copy(15888, 15888, 508),
};
constexpr Op kDown46[] = {
    Copy(0, 0, 10372),
    Copy(10376, 10372, 5512),
    Compute(15884, 1, InvertedFrom10372, 10372, 1),
    Copy(15888, 15888, 508),
};

constexpr Op kUp47[] = {
    Copy(0, 0, 10366),
    Value(10366, 0, 1),
    Copy(10366, 10430, 7),
    Value(10437, 1, 1),
    Copy(10376, 10440, 6020),
};
constexpr Op kDown47[] = {Copy(0, 0, 10366), Copy(10430, 10366, 7), Copy(10440, 10376, 6020)};

constexpr Op kUp48[] = {Copy(0, 0, 16460)};
constexpr Op kDown48[] = {Copy(0, 0, 16018), Copy(16020, 16020, 440)};

// Entry 49 down copies the whole 14864 bytes in front of the block: stopping
// two bytes short would cut the last character of a full text at 14760, and
// up followed by down must give the older record back.
constexpr Op kUp49[] = {Copy(0, 0, 14962), Copy(14864, 14964, 1596)};
constexpr Op kDown49[] = {Copy(0, 0, 14864), Copy(14964, 14864, 1596)};

// Entry 50 up: the leading text loses the old default "undef" (and only it).
constexpr char kOldLeadingText[] = "undef";
void ClearOldLeadingText(uint8_t* d, const uint8_t* s) {
  d[0] = std::memcmp(s, kOldLeadingText, sizeof kOldLeadingText) == 0 ? 0 : s[0];
}
constexpr Op kUp50[] = {
    Compute(0, 1, ClearOldLeadingText, 0, sizeof kOldLeadingText),
    Copy(1, 1, 16559),
};
constexpr Op kDown50[] = {Copy(0, 0, 16560)};

constexpr Op kUp51[] = {Copy(0, 0, 16167), Value(16167, 0, 1), Copy(16168, 16168, 392)};
constexpr Op kDown51[] = {Copy(0, 0, 16167), Copy(16168, 16168, 392)};

// Entries 52 and 55 add the uint8 at 10438, entry 54 drops it.
constexpr Op kUp52[] = {Copy(0, 0, 10438), Value(10438, 0, 1), Copy(10440, 10440, 6120)};
constexpr Op kDown52[] = {Copy(0, 0, 10438), Copy(10440, 10440, 6120)};

constexpr Op kUp53[] = {
    Copy(0, 0, 16168),
    Value(16168, 0, 1),
    Value(16169, 3, 1),
    Value(16170, 3, 1),
    Value(16171, 0, 1),
    Copy(16168, 16172, 392),
};
constexpr Op kDown53[] = {Copy(0, 0, 16168), Copy(16172, 16168, 392)};

constexpr Op kUp54[] = {Copy(0, 0, 10438), Copy(10440, 10440, 6124)};
constexpr Op kDown54[] = {Copy(0, 0, 10438), Value(10438, 0, 1), Copy(10440, 10440, 6124)};

constexpr Op kUp55[] = {Copy(0, 0, 10438), Value(10438, 0, 1), Copy(10440, 10440, 6124)};
constexpr Op kDown55[] = {Copy(0, 0, 10438), Copy(10440, 10440, 6124)};

constexpr Op kUp56[] = {
    Copy(0, 0, 2081),
    Value(2081, 1, 1),
    Copy(2084, 2084, 8759),
    Value(10843, 0, 1),
    Copy(10844, 10844, 5201),
    Value(16045, 1, 1),
    Copy(16048, 16048, 71),
    Value(16120, 0, 4),
    Copy(16120, 16124, 444),
};
constexpr Op kDown56[] = {
    Copy(0, 0, 2081),
    Copy(2084, 2084, 8759),
    Copy(10844, 10844, 5201),
    Copy(16048, 16048, 71),
    Copy(16124, 16120, 444),
};

constexpr Op kUp57[] = {Copy(0, 0, 16172), Value(16172, 6, 1), Copy(16172, 16176, 396)};
constexpr Op kDown57[] = {Copy(0, 0, 16172), Copy(16176, 16172, 396)};

constexpr Op kUp58[] = {Copy(0, 0, 10439), Value(10439, 1, 1), Copy(10440, 10440, 6132)};
constexpr Op kDown58[] = {Copy(0, 0, 10439), Copy(10440, 10440, 6132)};

// Entry 59: a flag at 10437 says whether the text[64] at 10366 is empty; on
// the way down a set flag empties that text.
void EmptyTextFlag(uint8_t* d, const uint8_t* s) { d[10437] = s[10366] == 0 ? 1 : 0; }
void TextUnlessFlagged(uint8_t* d, const uint8_t* s) {
  if (s[10437] == 0) std::memcpy(d + 10366, s + 10366, 64);
}
constexpr Op kUp59[] = {
    Copy(0, 0, 10437),
    Compute(10437, 1, EmptyTextFlag, 10366, 1),
    Copy(10437, 10438, 3),
    Copy(10440, 10444, 4545),
    Value(14992, 1000, 4),
    Value(14996, 5, 4),
    Copy(14988, 15000, 1584),
};
constexpr Op kDown59[] = {
    Copy(0, 0, 10366),
    Compute(10366, 64, TextUnlessFlagged, 10366, 10438 - 10366),
    Copy(10430, 10430, 7),
    Copy(10438, 10437, 3),
    Copy(10444, 10440, 4545),
    Copy(15000, 14988, 1584),
};

constexpr Op kUp60[] = {
    Copy(0, 0, 9964),
    Copy(9968, 9964, 6096),
    Value(16060, 0, 1),
    Copy(16064, 16064, 121),
    Value(16185, 0, 1),
    Copy(16188, 16188, 396),
};
constexpr Op kDown60[] = {
    Copy(0, 0, 9964),
    Value(9964, 3, 4),
    Copy(9964, 9968, 6096),
    Copy(16064, 16064, 121),
    Copy(16188, 16188, 396),
};

// Entry 61 down: the value held twice survives only while both copies agree.
void AgreedValue(uint8_t* d, const uint8_t* s) {
  uint32_t first = ReadU32(s + 16136);
  WriteU32(d + 16132, first == ReadU32(s + 16140) ? first : 0);
}
constexpr Op kUp61[] = {
    Copy(0, 0, 10844),
    Value(10844, 0, 1),
    Copy(10844, 10848, 5292),
    Copy(16132, 16140, 12),
    Value(16152, 0, 4),
    Copy(16144, 16156, 440),
};
constexpr Op kDown61[] = {
    Copy(0, 0, 10844),
    Copy(10848, 10844, 5287),
    Compute(16132, 4, AgreedValue, 16136, 8),
    Copy(16144, 16136, 8),
    Copy(16156, 16144, 440),
};

constexpr Op kUp62[] = {
    Copy(0, 0, 2264),
    Value(2264, 0, 1),
    Value(2265, 0, 1),
    Copy(2264, 2268, 14332),
};
constexpr Op kDown62[] = {Copy(0, 0, 2264), Copy(2268, 2264, 14332)};

constexpr HistoryStep kSteps[] = {
    {0x10221221, 16392, 16396, ConversionOf(kUp45), ConversionOf(kDown45)},
    {0x10230119, 16396, 16396, ConversionOf(kUp46), ConversionOf(kDown46)},
    {0x10230127, 16396, 16460, ConversionOf(kUp47), ConversionOf(kDown47)},
    {0x10230207, 16460, 16460, ConversionOf(kUp48), ConversionOf(kDown48)},
    {0x10230327, 16460, 16560, ConversionOf(kUp49), ConversionOf(kDown49)},
    {0x10230419, 16560, 16560, ConversionOf(kUp50), ConversionOf(kDown50)},
    {0x10230516, 16560, 16560, ConversionOf(kUp51), ConversionOf(kDown51)},
    {0x10230529, 16560, 16560, ConversionOf(kUp52), ConversionOf(kDown52)},
    {0x10230622, 16560, 16564, ConversionOf(kUp53), ConversionOf(kDown53)},
    {0x10230629, 16564, 16564, ConversionOf(kUp54), ConversionOf(kDown54)},
    {0x10230718, 16564, 16564, ConversionOf(kUp55), ConversionOf(kDown55)},
    {0x10230831, 16564, 16568, ConversionOf(kUp56), ConversionOf(kDown56)},
    {0x10231018, 16568, 16572, ConversionOf(kUp57), ConversionOf(kDown57)},
    {0x10231123, 16572, 16572, ConversionOf(kUp58), ConversionOf(kDown58)},
    {0x10231221, 16572, 16584, ConversionOf(kUp59), ConversionOf(kDown59)},
    {0x10240130, 16584, 16584, ConversionOf(kUp60), ConversionOf(kDown60)},
    {0x10240226, 16584, 16596, ConversionOf(kUp61), ConversionOf(kDown61)},
    {0x10240503, 16596, 16600, ConversionOf(kUp62), ConversionOf(kDown62)},
};

}  // namespace

History StepsV41a6ToV10240503() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
