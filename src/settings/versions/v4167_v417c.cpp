// Step v00004167 -> v0000417C (entry 2), from 16372 to 14536 bytes: the
// reserved tail goes, most texts widen, new fields come in and the duration
// at 7654 changes from hours to seconds.
#include <iterator>

#include "settings/versions/early_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadI32;
using fields::ReadU32;
using fields::WriteI32;
using fields::WriteU32;

// Unsigned 32-bit: more than 1193046 hours wraps modulo 2^32.
void HoursToSeconds(uint8_t* d, const uint8_t* s) { WriteU32(d + 8454, ReadU32(s + 7654) * 3600u); }
// Signed, truncating towards zero: -7199 seconds give -1 hours; every int32 has a quotient.
void SecondsToHours(uint8_t* d, const uint8_t* s) { WriteI32(d + 7654, ReadI32(s + 8454) / 3600); }

constexpr Op kUp[] = {
    TextFrom(0, 257, 0, 512),
    Zero(513, 513),
    Value(1026, 5, 2),
    Value(1028, 60, 2),
    Value(1030, 5, 2),
    Copy(260, 1036, 1048),
    Value(2084, 500, 4),
    Value(2088, 85, 4),
    Value(2092, 60, 4),
    Copy(1310, 2096, 1),
    Value(2097, 194, 1),
    Value(2098, 1, 1),
    Value(2099, 0, 1),
    Value(2100, 0, 1),
    Copy(1311, 2104, 1),
    Value(2105, 50, 1),
    Value(2106, 50, 1),
    Value(2107, 50, 1),
    Value(2108, 50, 1),
    Value(2109, 70, 1),
    Value(2110, 7, 2),
    Value(2112, 0, 2),
    Copy(1348, 2114, 9),
    Value(2126, 6, 2),
    Value(2128, 0, 2),
    Copy(1336, 2130, 9),
    Value(2142, 3, 2),
    Value(2144, 0, 2),
    Copy(1324, 2146, 9),
    Copy(1360, 2160, 6294),
    Compute(8454, 4, HoursToSeconds, 7654, 4),
    Copy(7658, 8458, 72),
    Value(8530, 1, 2),
    Value(8532, 0, 2),
    Copy(7730, 8534, 192),
    Copy(7923, 8726, 4),
    Value(8730, 0, 1),
    Copy(7928, 8732, 13),
    TextFrom(7941, 128, 8745, 255),
    Copy(8069, 9001, 4),
    Text(8073, 9005, 63),
    Text(8137, 9069, 63),
    Copy(8204, 9136, 24),
    TextFrom(8228, 64, 9160, 255),
    Text(8292, 9416, 31),
    Text(8324, 9448, 31),
    Text(8356, 9480, 255),
    Text(8612, 9736, 1023),
    TextFrom(9636, 96, 10760, 255),
    Copy(9732, 11016, 4),
    TextFrom(9736, 64, 11020, 255),
    Text(9800, 11276, 31),
    Text(9832, 11308, 31),
    Text(9864, 11340, 255),
    Text(10120, 11596, 63),
    Value(11660, 0, 1),
    Value(11916, 0, 1),
    Value(11948, 0, 1),
    Value(11980, 0, 1),
    Value(12236, 0, 4),
    Zero(12240, 9),
    Value(12252, 1, 4),
    TextFrom(10184, 64, 12256, 255),
    TextFrom(10248, 64, 12512, 255),
    Text(10312, 12768, 255),
    Text(10568, 13024, 255),
    Copy(10824, 13280, 48),
    Value(13328, 30, 4),
    Value(13332, 300, 4),
    Value(13336, 10000, 4),
    Value(13340, 3, 4),
    Value(13344, 1, 4),
    Copy(10872, 13348, 1184),
    Value(14532, 10, 4),
};

// The three 16-byte records are not carried back: the four value records get
// fixed values again, and 1308, 1309 and 7922 fixed bytes.
constexpr Op kDown[] = {
    Text(0, 0, 256),
    Copy(1036, 260, 1048),
    Value(1308, 80, 1),
    Value(1309, 84, 1),
    Copy(2096, 1310, 1),
    Copy(2104, 1311, 1),
    Value(1312, 2, 4),
    Value(1316, 1, 4),
    Value(1320, 0, 1),
    Value(1324, 2, 4),
    Value(1328, 2, 4),
    Value(1332, 1, 1),
    Value(1336, 2, 4),
    Value(1340, 6, 4),
    Value(1344, 0, 1),
    Value(1348, 2, 4),
    Value(1352, 10, 4),
    Value(1356, 0, 1),
    Copy(2160, 1360, 6294),
    Compute(7654, 4, SecondsToHours, 8454, 4),
    Copy(8458, 7658, 72),
    Copy(8534, 7730, 192),
    Value(7922, 1, 1),
    Copy(8726, 7923, 4),
    Copy(8732, 7928, 13),
    Text(8745, 7941, 127),
    Copy(9001, 8069, 4),
    Text(9005, 8073, 63),
    Text(9069, 8137, 63),
    Copy(9136, 8204, 24),
    Text(9160, 8228, 63),
    Text(9416, 8292, 31),
    Text(9448, 8324, 31),
    Text(9480, 8356, 255),
    Text(9736, 8612, 1023),
    Text(10760, 9636, 95),
    Copy(11016, 9732, 4),
    Text(11020, 9736, 63),
    Text(11276, 9800, 31),
    Text(11308, 9832, 31),
    Text(11340, 9864, 255),
    Text(11596, 10120, 63),
    Text(12256, 10184, 63),
    Text(12512, 10248, 63),
    Text(12768, 10312, 255),
    Text(13024, 10568, 255),
    Copy(13280, 10824, 48),
    Copy(13348, 10872, 1184),
    Zero(12056, 4316),
};

constexpr HistoryStep kSteps[] = {
    {0x0000417C, 16372, 14536, ConversionOf(kUp), ConversionOf(kDown)},
};

}  // namespace

History StepsV4167ToV417c() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
