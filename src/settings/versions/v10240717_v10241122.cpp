// Steps v10240723..v10241122 (entries 66..70), 17700 to 19096 bytes.
#include <iterator>

#include "settings/versions/late_steps.h"
#include "settings/versions/record_fields.h"
#include "settings/versions/utf8_text_limit.h"

namespace settings {
namespace {

using fields::ReadU32;
using fields::WriteU32;

constexpr Op kUp66[] = {
    Copy(0, 0, 17308),
    Value(17308, 0, 1),
    Value(17309, 1, 1),
    Copy(17308, 17312, 392),
};
constexpr Op kDown66[] = {Copy(0, 0, 17308), Copy(17312, 17308, 392)};

constexpr Op kUp67[] = {
    Copy(0, 0, 10441),
    Value(10441, 0, 1),
    Copy(10444, 10444, 6868),
    Value(17312, 0, 1),
    Value(17313, 1, 1),
    Value(17316, 1712880000, 4),
    Value(17320, 1744416000, 4),
    Zero(17324, 8),
    Value(17332, 0, 1),
    Value(17333, 0, 1),
    Value(17334, 1, 1),
    Value(17335, 1, 1),
    Value(17336, 1, 1),
    Value(17337, 1, 1),
    Value(17338, 1, 1),
    Value(17339, 1, 1),
    Value(17340, 1, 1),
    Copy(17312, 17344, 392),
};
constexpr Op kDown67[] = {Copy(0, 0, 10441), Copy(10444, 10444, 6868), Copy(17344, 17312, 392)};

constexpr Op kUp68[] = {Copy(0, 0, 17341), Value(17341, 0, 1), Copy(17344, 17344, 392)};
constexpr Op kDown68[] = {Copy(0, 0, 17341), Copy(17344, 17344, 392)};

// Entry 69: the text at 15062 (65 bytes, 32 characters) widens to 129 bytes
// (64 characters) at 15054; two uint32 leave their records and come back
// scaled by 20 into single bytes (at most 90) of the appended block.
constexpr uint32_t kNarrowText = 15062;
constexpr uint32_t kNarrowTextWidth = 65;
constexpr uint32_t kWideText = 15054;
constexpr uint32_t kWideTextWidth = 129;

void WideText(uint8_t* d, const uint8_t* s) {
  Utf8TextLimit(d + kWideText, s + kNarrowText, kNarrowTextWidth, 64);
}
void NarrowText(uint8_t* d, const uint8_t* s) {
  Utf8TextLimit(d + kNarrowText, s + kWideText, kWideTextWidth, 32);
}
uint8_t Scaled(uint32_t value) { return static_cast<uint8_t>(value / 20 < 90 ? value / 20 : 90); }
void ScaledFrom2138(uint8_t* d, const uint8_t* s) { d[17796] = Scaled(ReadU32(s + 2138)); }
void ScaledFrom2194(uint8_t* d, const uint8_t* s) { d[17797] = Scaled(ReadU32(s + 2194)); }
void UnscaledFrom17796(uint8_t* d, const uint8_t* s) { WriteU32(d + 2138, s[17796] * 20u); }
void UnscaledFrom17797(uint8_t* d, const uint8_t* s) { WriteU32(d + 2194, s[17797] * 20u); }

constexpr Op kUp69[] = {
    Copy(0, 0, 2138),
    Copy(2144, 2140, 50),
    Copy(2200, 2192, 12862),
    Compute(kWideText, kWideTextWidth, WideText, kNarrowText, kNarrowTextWidth),
    Copy(15128, 15184, 2606),
    Value(17790, 80, 2),
    Value(17792, 443, 2),
    Compute(17796, 1, ScaledFrom2138, 2138, 4),
    Compute(17797, 1, ScaledFrom2194, 2194, 4),
    Value(17798, 5, 1),
    Value(17799, 5, 1),
    Value(17800, 1, 1),
    Value(17801, 1, 1),
    Value(17802, 1, 1),
};
constexpr Op kDown69[] = {
    Copy(0, 0, 2138),
    Compute(2138, 4, UnscaledFrom17796, 17796, 1),
    Copy(2140, 2144, 50),
    Compute(2194, 4, UnscaledFrom17797, 17797, 1),
    Copy(2192, 2200, 12862),
    Compute(kNarrowText, kNarrowTextWidth, NarrowText, kWideText, kWideTextWidth),
    Copy(15184, 15128, 2606),
};

constexpr Op kUp70[] = {
    Copy(0, 0, 12704),
    Value(12704, 7, 1),
    Copy(12704, 12708, 1748),
    Zero(14456, 512),
    Copy(14452, 14968, 3448),
    Zero(18416, 680),
};
constexpr Op kDown70[] = {Copy(0, 0, 12704), Copy(12708, 12704, 1748), Copy(14968, 14452, 3448)};

constexpr HistoryStep kSteps[] = {
    {0x10240723, 17700, 17704, ConversionOf(kUp66), ConversionOf(kDown66)},
    {0x10240906, 17704, 17736, ConversionOf(kUp67), ConversionOf(kDown67)},
    {0x10241004, 17736, 17736, ConversionOf(kUp68), ConversionOf(kDown68)},
    {0x10241007, 17736, 17900, ConversionOf(kUp69), ConversionOf(kDown69)},
    {0x10241122, 17900, 19096, ConversionOf(kUp70), ConversionOf(kDown70)},
};

}  // namespace

History StepsV10240717ToV10241122() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
