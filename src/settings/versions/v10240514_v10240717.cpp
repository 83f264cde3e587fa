// Steps v10240606 and v10240717 (entries 64, 65), 15580 to 17700 bytes. The
// range {first, last} of v10240606 becomes a generated numbering table and
// numbering matrix of 16-bit numbers.
#include <iterator>

#include "settings/versions/late_steps.h"
#include "settings/versions/record_fields.h"

namespace settings {
namespace {

using fields::ReadU16;
using fields::WriteU16;

constexpr Op kUp64[] = {
    Copy(0, 0, 15044),
    Value(15044, 0, 1),
    Copy(15044, 15048, 536),
    Value(15584, 554, 2),
};
constexpr Op kDown64[] = {Copy(0, 0, 15044), Copy(15048, 15044, 536)};

// v10240606: mode byte, first and last number (unaligned uint16), block selector.
constexpr uint32_t kOldFirst = 15153;
constexpr uint32_t kOldSelector = 15183;
// v10240717: the mode byte, the table T[100k + e] and the matrix N[r][c].
constexpr uint32_t kNewMode = 15156;
constexpr uint32_t kNewSelector = 15183;
constexpr uint32_t kTable = 15186;
constexpr uint32_t kTableEntries = 800;
constexpr uint32_t kMatrix = 16786;
constexpr uint32_t kRows = 15;
constexpr uint32_t kColumns = 17;
constexpr uint32_t kRowBytes = 2 * kColumns;
static_assert(kTable + 2 * kTableEntries == kMatrix, "the matrix follows the table");
static_assert(kMatrix + kRows * kRowBytes + 4 == 17300, "4 padding bytes follow the matrix");

// Blocks of 100 entries that the selector fills.
uint32_t FilledBlocks(uint8_t selector) {
  switch (selector) {
    case 2: return 3;
    case 3: case 7: return 5;
    case 1: case 4: case 6: return 1;
    default: return 8;  // 0, 5 and anything above 7
  }
}

// All numbers wrap modulo 65536.
void NumberingTable(uint8_t* d, const uint8_t* s) {
  uint32_t first = ReadU16(s + kOldFirst);
  uint32_t blocks = FilledBlocks(s[kOldSelector]);
  for (uint32_t k = 0; k < blocks; ++k) {
    for (uint32_t e = 0; e < 100; ++e) {
      uint32_t number = first + 100 * k + ((e % 10) * 10 + e / 10 + 99) % 100;  // (.. - 1) mod 100
      WriteU16(d + kTable + 2 * (100 * k + e), static_cast<uint16_t>(number));
    }
  }
}
void NumberingMatrix(uint8_t* d, const uint8_t* s) {
  uint32_t first = ReadU16(s + kOldFirst);
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t c = 0; c < kColumns; ++c) {
      WriteU16(d + kMatrix + kRowBytes * r + 2 * c, static_cast<uint16_t>(first + r + 15 * c));
    }
  }
}

constexpr Op kUp65[] = {
    Copy(0, 0, 15045),
    Value(15045, 63, 1),
    Value(15046, 0, 1),
    Value(15047, 0, 1),
    Value(15048, 0, 1),
    Copy(15048, 15052, 105),
    Copy(15157, 15157, 29),
    Compute(kTable, 2 * kTableEntries, NumberingTable, kOldFirst, kOldSelector + 1 - kOldFirst),
    Compute(kMatrix, kRows * kRowBytes, NumberingMatrix, kOldFirst, 2),
    Copy(15188, 17300, 400),
};

// Down: the range comes back from the matrix (mode 2) or from the table entry
// that holds the first number (T[10]), its length from the selector.
void NumberRange(uint8_t* d, const uint8_t* s) {
  uint8_t selector = s[kNewSelector];
  uint16_t first = 1;
  uint32_t span = 99;
  if (s[kNewMode] == 2) {
    first = ReadU16(s + kMatrix);
    span = 254;
  } else if (selector <= 7) {
    first = ReadU16(s + kTable + 2 * 10);
    span = 99;  // 1, 4, 6
    if (selector == 0 || selector == 5) span = 799;
    if (selector == 2) span = 299;
    if (selector == 3 || selector == 7) span = 499;
  }
  WriteU16(d + 15153, first);
  WriteU16(d + 15155, static_cast<uint16_t>(first + span));
}

constexpr Op kDown65[] = {
    Copy(0, 0, 15045),
    Copy(15052, 15048, 105),
    Compute(15153, 4, NumberRange, kNewMode, kMatrix + 2 - kNewMode),
    Copy(15157, 15157, 29),
    Copy(17300, 15188, 400),
};

constexpr HistoryStep kSteps[] = {
    {0x10240606, 15580, 15588, ConversionOf(kUp64), ConversionOf(kDown64)},
    {0x10240717, 15588, 17700, ConversionOf(kUp65), ConversionOf(kDown65)},
};

}  // namespace

History StepsV10240514ToV10240717() { return History{kSteps, std::size(kSteps)}; }

}  // namespace settings
