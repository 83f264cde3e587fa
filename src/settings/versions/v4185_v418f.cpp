// Steps v00004186..v0000418F (entries 12..21), from 14640 to 16240 bytes:
// the print script, the times of day (as seconds from entry 17 on), the
// appended block of 16-bit values, and the narrowing of entry 19.
#include <cstdint>
#include <iterator>

#include "settings/versions/early_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadU32;
using fields::WriteU32;

// The print script's default: UTF-8 words, "\n" is one line-feed byte.
constexpr char kPrintScript[] = "void input_a_closed(){print(\"Дверь\nоткрыта\");wait(3000);print(\"\");}";
static_assert(sizeof kPrintScript == 80, "79 bytes of text and the terminator");

constexpr Op kUp12[] = {
    Copy(0, 0, 8320),
    String(8320, kPrintScript, 80),
    Copy(8320, 9856, 6320),
};
constexpr Op kDown12[] = {
    Copy(0, 0, 8320),
    Copy(9856, 8320, 6320),
};

constexpr Op kUp13[] = {
    Copy(0, 0, 2126),
    Value(2126, 100, 2),
    Value(2128, 0, 2),
    Copy(2126, 2130, 48),
    Copy(2176, 2180, 14000),
};
constexpr Op kDown13[] = {
    Copy(0, 0, 2126),
    Copy(2130, 2126, 48),
    Copy(2180, 2176, 14000),
};

constexpr Op kUp14[] = {
    Copy(0, 0, 9868),
    Value(9868, 0, 1),
    Value(9869, 6, 1),
    Value(9870, 3, 1),
    Value(9871, 3, 1),
    Copy(9868, 9872, 420),
    Value(10292, 7, 1),
    Value(10293, 30, 1),
    Value(10296, 21, 1),
    Value(10297, 30, 1),
    Copy(10288, 10300, 5892),
};
constexpr Op kDown14[] = {
    Copy(0, 0, 9868),
    Copy(9872, 9868, 420),
    Copy(10300, 10288, 5892),
};

constexpr Op kUp15[] = {
    Copy(0, 0, 2178),
    Value(2178, 3, 2),
    Value(2180, 0, 2),
    Copy(2180, 2184, 14012),
};
constexpr Op kDown15[] = {
    Copy(0, 0, 2178),
    Copy(2184, 2180, 14012),
};

// The appended block, byte by byte, low byte first: 1, then the uint16 values
// 0, 99, 1082, 2441, 3052, 1664, 220, 220, 60, 120, 8, 300, 330, 250, 250.
constexpr Op kUp16[] = {
    Copy(0, 0, 16196),
    Value(16196, 1, 1),
    Value(16197, 0, 1),
    Value(16198, 0, 1),
    Value(16199, 99, 1),
    Value(16200, 0, 1),
    Value(16201, 58, 1),
    Value(16202, 4, 1),
    Value(16203, 137, 1),
    Value(16204, 9, 1),
    Value(16205, 236, 1),
    Value(16206, 11, 1),
    Value(16207, 128, 1),
    Value(16208, 6, 1),
    Value(16209, 220, 1),
    Value(16210, 0, 1),
    Value(16211, 220, 1),
    Value(16212, 0, 1),
    Value(16213, 60, 1),
    Value(16214, 0, 1),
    Value(16215, 120, 1),
    Value(16216, 0, 1),
    Value(16217, 8, 1),
    Value(16218, 0, 1),
    Value(16219, 44, 1),
    Value(16220, 1, 1),
    Value(16221, 74, 1),
    Value(16222, 1, 1),
    Value(16223, 250, 1),
    Value(16224, 0, 1),
    Value(16225, 250, 1),
    Value(16226, 0, 1),
};
constexpr Op kDown16[] = {
    Copy(0, 0, 16196),
};

// Entry 17: {hour, minute} to seconds since midnight and back. Up does not
// check the ranges (at most 255 × 3600 + 255 × 60, no overflow). Down divides
// unsigned and keeps the low 8 bits of the hours.
template <uint32_t kAt>
void TimeToSeconds(uint8_t* d, const uint8_t* s) {
  WriteU32(d + kAt, uint32_t{s[kAt]} * 3600u + uint32_t{s[kAt + 1]} * 60u);
}
template <uint32_t kAt>
void HourOfSeconds(uint8_t* d, const uint8_t* s) {
  d[kAt] = static_cast<uint8_t>(ReadU32(s + kAt) / 3600u);
}
template <uint32_t kAt>
void MinuteOfSeconds(uint8_t* d, const uint8_t* s) {
  d[kAt + 1] = static_cast<uint8_t>((ReadU32(s + kAt) / 60u) % 60u);
}

constexpr Op kUp17[] = {
    Copy(0, 0, 10296),
    Compute(10296, 4, TimeToSeconds<10296>, 10296, 2),
    Compute(10300, 4, TimeToSeconds<10300>, 10300, 2),
    Copy(10304, 10304, 5923),
};
constexpr Op kDown17[] = {
    Copy(0, 0, 10296),
    Compute(10296, 1, HourOfSeconds<10296>, 10296, 4),
    Compute(10297, 1, MinuteOfSeconds<10296>, 10296, 4),
    Compute(10300, 1, HourOfSeconds<10300>, 10300, 4),
    Compute(10301, 1, MinuteOfSeconds<10300>, 10300, 4),
    Copy(10304, 10304, 5923),
};

constexpr Op kUp18[] = {
    Copy(0, 0, 16227),
    Value(16227, 0, 1),
    Value(16228, 1, 1),
};
constexpr Op kDown18[] = {
    Copy(0, 0, 16227),
};

// Entry 19: the uint32 at 10720 keeps its low byte (copied with the rest).
constexpr Op kUp19[] = {
    Copy(0, 0, 10721),
    Copy(10724, 10721, 1),
    Value(10722, 0, 1),
    Copy(10728, 10724, 5501),
};
constexpr Op kDown19[] = {
    Copy(0, 0, 10721),
    Zero(10721, 3),
    Copy(10721, 10724, 1),
    Copy(10724, 10728, 5501),
};

constexpr Op kUp20[] = {
    Copy(0, 0, 2126),
    Value(2126, 1, 2),
    Value(2128, 0, 2),
    Copy(2126, 2130, 56),
    Copy(2184, 2188, 14041),
};
constexpr Op kDown20[] = {
    Copy(0, 0, 2126),
    Copy(2130, 2126, 56),
    Copy(2188, 2184, 14041),
};

constexpr Op kUp21[] = {
    Copy(0, 0, 2130),
    Value(2130, 0, 2),
    Value(2132, 0, 2),
    Value(2134, 30, 1),
    Copy(2130, 2138, 56),
    Copy(2188, 2196, 14041),
};
constexpr Op kDown21[] = {
    Copy(0, 0, 2130),
    Copy(2138, 2130, 56),
    Copy(2196, 2188, 14041),
};

constexpr HistoryStep kSteps[] = {
    {0x00004186, 14640, 16176, ConversionOf(kUp12), ConversionOf(kDown12)},
    {0x00004187, 16176, 16180, ConversionOf(kUp13), ConversionOf(kDown13)},
    {0x00004188, 16180, 16192, ConversionOf(kUp14), ConversionOf(kDown14)},
    {0x00004189, 16192, 16196, ConversionOf(kUp15), ConversionOf(kDown15)},
    {0x0000418A, 16196, 16228, ConversionOf(kUp16), ConversionOf(kDown16)},
    {0x0000418B, 16228, 16228, ConversionOf(kUp17), ConversionOf(kDown17)},
    {0x0000418C, 16228, 16232, ConversionOf(kUp18), ConversionOf(kDown18)},
    {0x0000418D, 16232, 16228, ConversionOf(kUp19), ConversionOf(kDown19)},
    {0x0000418E, 16228, 16232, ConversionOf(kUp20), ConversionOf(kDown20)},
    {0x0000418F, 16232, 16240, ConversionOf(kUp21), ConversionOf(kDown21)},
};

}  // namespace

History StepsV4185ToV418f() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
