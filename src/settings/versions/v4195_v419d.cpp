// Steps v00004196..v0000419D (entries 28..35), from 16352 to 16088 bytes:
// the maker name goes, some fields get fixed values, both instances of the
// 54-byte block change (entry 33), and twelve bytes go (entry 35).
#include <cstdint>
#include <iterator>

#include "settings/versions/early_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadU32;
using fields::WriteU32;

constexpr Op kUp28[] = {
    Copy(0, 0, 13884),
    Text(13884, 13884, 255),
    Text(14140, 14140, 255),
    Text(14652, 14396, 255),
    Copy(14908, 14652, 1371),
    Copy(16280, 16024, 72),
};
// The maker name at 14396 comes back empty.
constexpr Op kDown28[] = {
    Copy(0, 0, 13884),
    Text(13884, 13884, 255),
    Text(14140, 14140, 255),
    Text(14396, 14652, 255),
    Copy(14652, 14908, 1371),
    Copy(16024, 16280, 72),
};

constexpr Op kUp29[] = {
    Copy(0, 0, 2240),
    Value(2240, 3, 4),
    Copy(2244, 2244, 13779),
    Copy(16024, 16024, 72),
};
constexpr Op kDown29[] = {
    Copy(0, 0, 16023),
    Copy(16024, 16024, 72),
};

constexpr Op kUp30[] = {
    Copy(0, 0, 10371),
    Value(10371, 1, 1),
    Copy(10372, 10372, 5651),
    Copy(16024, 16024, 72),
};
constexpr Op kDown30[] = {
    Copy(0, 0, 10371),
    Copy(10372, 10372, 5651),
    Copy(16024, 16024, 72),
};

constexpr Op kUp31[] = {
    Copy(0, 0, 15914),
    Text(15914, 15914, 63),
    Value(15980, 0, 4),
    Value(15984, 1, 1),
    Value(15985, 0, 1),
    Copy(15984, 15988, 39),
    Copy(16024, 16028, 72),
};
constexpr Op kDown31[] = {
    Copy(0, 0, 15914),
    Text(15914, 15914, 63),
    Value(15980, 0, 4),
    Copy(15988, 15984, 39),
    Copy(16028, 16024, 72),
};

// The four uint16 at 16001..16008 become 1022, 2214, 2725 and 1874, low byte
// first, whatever they held.
constexpr Op kUp32[] = {
    Copy(0, 0, 16001),
    Value(16001, 254, 1),
    Value(16002, 3, 1),
    Value(16003, 166, 1),
    Value(16004, 8, 1),
    Value(16005, 165, 1),
    Value(16006, 10, 1),
    Value(16007, 82, 1),
    Value(16008, 7, 1),
    Copy(16009, 16009, 18),
    Copy(16028, 16028, 72),
};
constexpr Op kDown32[] = {
    Copy(0, 0, 16027),
    Copy(16028, 16028, 72),
};

// Entry 33, in both instances of the 54-byte block. Arithmetic is unsigned
// 32-bit: a value over 858993459 wraps in "× 5" (and over 71582788 in "× 60")
// modulo 2^32 before the division.
template <uint32_t kAt>
void FifthOfMinutes(uint8_t* d, const uint8_t* s) {
  WriteU32(d + kAt, ReadU32(s + kAt) * 5u / 60u);
}
template <uint32_t kAt>
void MinutesOfFifths(uint8_t* d, const uint8_t* s) {
  WriteU32(d + kAt, ReadU32(s + kAt) * 60u / 5u);
}
template <uint32_t kAt>
void AtLeastFive(uint8_t* d, const uint8_t* s) {
  uint32_t v = ReadU32(s + kAt);
  WriteU32(d + kAt, v <= 4 ? 5 : v);
}
// Up: the flag byte XOR 1, widened to a uint32 (0 and 1 swap; 2 gives 3).
template <uint32_t kAt>
void InvertedFlag(uint8_t* d, const uint8_t* s) {
  WriteU32(d + kAt, uint32_t{s[kAt]} ^ 1u);
}
// Down: the byte is 1 only when the uint32 is 0.
template <uint32_t kAt>
void FlagOfInverted(uint8_t* d, const uint8_t* s) {
  d[kAt] = ReadU32(s + kAt) == 0 ? 1 : 0;
}

constexpr Op kUp33[] = {
    Copy(0, 0, 2088),
    Compute(2088, 4, FifthOfMinutes<2088>, 2088, 4),
    Copy(2092, 2092, 4),
    Compute(2096, 4, AtLeastFive<2096>, 2096, 4),
    Compute(2100, 4, InvertedFlag<2100>, 2100, 1),
    Copy(2101, 2104, 4),
    Copy(2108, 2108, 34),
    Compute(2144, 4, FifthOfMinutes<2144>, 2144, 4),
    Copy(2148, 2148, 4),
    Compute(2152, 4, AtLeastFive<2152>, 2152, 4),
    Compute(2156, 4, InvertedFlag<2156>, 2156, 1),
    Copy(2157, 2160, 4),
    Copy(2164, 2164, 34),
    Copy(2200, 2200, 13827),
    Copy(16028, 16028, 72),
};
constexpr Op kDown33[] = {
    Copy(0, 0, 2088),
    Compute(2088, 4, MinutesOfFifths<2088>, 2088, 4),
    Copy(2092, 2092, 8),
    Compute(2100, 1, FlagOfInverted<2100>, 2100, 4),
    Copy(2104, 2101, 4),
    Copy(2108, 2108, 34),
    Compute(2144, 4, MinutesOfFifths<2144>, 2144, 4),
    Copy(2148, 2148, 8),
    Compute(2156, 1, FlagOfInverted<2156>, 2156, 4),
    Copy(2160, 2157, 4),
    Copy(2164, 2164, 34),
    Copy(2200, 2200, 13827),
    Copy(16028, 16028, 72),
};

// Entry 34 changes only the version.
constexpr Op kSame34[] = {
    Copy(0, 0, 16027),
    Copy(16028, 16028, 72),
};

constexpr Op kUp35[] = {
    Copy(0, 0, 10372),
    Copy(10384, 10372, 5643),
    Copy(16028, 16016, 72),
};
constexpr Op kDown35[] = {
    Copy(0, 0, 10372),
    Zero(10372, 11),
    Value(10383, 1, 1),
    Copy(10372, 10384, 5643),
    Copy(16016, 16028, 72),
};

constexpr HistoryStep kSteps[] = {
    {0x00004196, 16352, 16096, ConversionOf(kUp28), ConversionOf(kDown28)},
    {0x00004197, 16096, 16096, ConversionOf(kUp29), ConversionOf(kDown29)},
    {0x00004198, 16096, 16096, ConversionOf(kUp30), ConversionOf(kDown30)},
    {0x00004199, 16096, 16100, ConversionOf(kUp31), ConversionOf(kDown31)},
    {0x0000419A, 16100, 16100, ConversionOf(kUp32), ConversionOf(kDown32)},
    {0x0000419B, 16100, 16100, ConversionOf(kUp33), ConversionOf(kDown33)},
    {0x0000419C, 16100, 16100, ConversionOf(kSame34), ConversionOf(kSame34)},
    {0x0000419D, 16100, 16088, ConversionOf(kUp35), ConversionOf(kDown35)},
};

}  // namespace

History StepsV4195ToV419d() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
