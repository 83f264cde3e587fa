// Steps v00004190..v00004195 (entries 22..27), from 16240 to 16352 bytes: a
// repair of two defaults, fields that move, the 16-byte records growing to
// 20 bytes, three removed fields handed to the correction store, and a
// second instance of the 54-byte block.
#include <cstdint>
#include <iterator>

#include "settings/versions/correction_settings_v4194.h"
#include "settings/versions/early_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadU16;
using fields::WriteU16;

// Entry 22: the pair {0, 99} at 16205 and 16207 was a wrong default; it
// becomes {1, 100}. Any other pair is copied unchanged.
void RepairBlockDefaults(uint8_t* d, const uint8_t* s) {
  uint16_t first = ReadU16(s + 16205);
  uint16_t second = ReadU16(s + 16207);
  if (first == 0 && second == 99) {
    first = 1;
    second = 100;
  }
  WriteU16(d + 16205, first);
  WriteU16(d + 16207, second);
}

constexpr Op kUp22[] = {
    Copy(0, 0, 16205),
    Compute(16205, 4, RepairBlockDefaults, 16205, 4),
    Copy(16209, 16209, 28),
};
constexpr Op kDown22[] = {
    Copy(0, 0, 16237),
};

constexpr Op kUp23[] = {
    Copy(0, 0, 10307),
    Copy(10308, 10307, 8),
    Copy(10316, 10316, 5919),
    Copy(16235, 16236, 2),
    Copy(10307, 16240, 1),
    Value(16241, 0, 1),
};
constexpr Op kDown23[] = {
    Copy(0, 0, 10307),
    Copy(16240, 10307, 1),
    Copy(10307, 10308, 8),
    Copy(10316, 10316, 5919),
    Copy(16236, 16235, 2),
};

constexpr Op kUp24[] = {
    Copy(0, 0, 2155),
    Value(2155, 0, 1),
    Value(2156, 0, 1),
    Value(2157, 0, 1),
    Value(2158, 0, 1),
    Copy(2158, 2162, 13),
    Value(2175, 0, 1),
    Value(2176, 0, 1),
    Value(2177, 0, 1),
    Value(2178, 0, 1),
    Copy(2174, 2182, 13),
    Value(2195, 0, 1),
    Value(2196, 0, 1),
    Value(2197, 0, 1),
    Value(2198, 0, 1),
    Copy(2190, 2202, 4),
    Copy(2196, 2208, 14039),
    Copy(16236, 16248, 2),
    Copy(16240, 16252, 68),
};
// The pair at 2138 and the pair at 2202 are not carried back: zero in the
// older record.
constexpr Op kDown24[] = {
    Copy(0, 0, 2138),
    Copy(2142, 2142, 13),
    Copy(2162, 2158, 13),
    Copy(2182, 2174, 13),
    Copy(2208, 2196, 14039),
    Copy(16248, 16236, 2),
    Copy(16252, 16240, 68),
};

constexpr Op kUp25[] = {
    Copy(0, 0, 10732),
    Copy(10744, 10732, 3),
    Copy(10748, 10736, 5499),
    Copy(16248, 16236, 72),
};
constexpr Op kDown25[] = {
    Copy(0, 0, 10732),
    Value(10732, 100, 4),
    Value(10736, 1000, 4),
    Value(10740, 50, 4),
    Copy(10732, 10744, 3),
    Copy(10736, 10748, 5499),
    Copy(16236, 16248, 72),
};

// Entry 26 up, after its copies: the removed duration (10042) and times of
// day (10319, 10323) go to the correction store. It writes nothing into the
// record; its result is not read.
void HandOverRemovedValues(uint8_t*, const uint8_t* s) { Correction_Settings_V00004194(s); }

constexpr Op kUp26[] = {
    Copy(0, 0, 10042),
    Copy(10046, 10042, 273),
    Copy(10328, 10316, 5907),
    Copy(16236, 16224, 72),
    Compute(0, 0, HandOverRemovedValues, 10042, 10327 - 10042),
};
constexpr Op kDown26[] = {
    Copy(0, 0, 10042),
    Value(10042, 10800, 4),
    Copy(10042, 10046, 273),
    Value(10319, 27000, 4),
    Value(10323, 77400, 4),
    Copy(10316, 10328, 5907),
    Copy(16224, 16236, 72),
};

// Entry 27: the first instance of the 54-byte block (2088..2141) is copied
// without its padding bytes, then again as the second instance at 2144.
constexpr Op kUp27[] = {
    Copy(0, 0, 2105),
    Copy(2108, 2108, 5),
    Copy(2116, 2116, 19),
    Copy(2138, 2138, 4),
    Copy(2088, 2144, 17),
    Copy(2108, 2164, 5),
    Copy(2116, 2172, 19),
    Copy(2138, 2194, 4),
    Copy(2142, 2200, 64),
    Copy(2208, 2264, 14015),
    Copy(16224, 16280, 72),
};
constexpr Op kDown27[] = {
    Copy(0, 0, 2105),
    Copy(2108, 2108, 5),
    Copy(2116, 2116, 19),
    Copy(2138, 2138, 4),
    Copy(2200, 2142, 64),
    Copy(2264, 2208, 14015),
    Copy(16280, 16224, 72),
};

constexpr HistoryStep kSteps[] = {
    {0x00004190, 16240, 16240, ConversionOf(kUp22), ConversionOf(kDown22)},
    {0x00004191, 16240, 16308, ConversionOf(kUp23), ConversionOf(kDown23)},
    {0x00004192, 16308, 16320, ConversionOf(kUp24), ConversionOf(kDown24)},
    {0x00004193, 16320, 16308, ConversionOf(kUp25), ConversionOf(kDown25)},
    {0x00004194, 16308, 16296, ConversionOf(kUp26), ConversionOf(kDown26)},
    {0x00004195, 16296, 16352, ConversionOf(kUp27), ConversionOf(kDown27)},
};

}  // namespace

History StepsV418fToV4195() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
