#pragma once
// Bounded UTF-8 text conversion between text fields of different widths.

#include <cstddef>
#include <cstdint>

namespace settings {

// Keeps the first n characters (code points) of the zero-terminated UTF-8
// text at source and writes them as a text of at most 2n bytes, zero-filled,
// followed by a zero at destination[2n]: 2n + 1 bytes in all. A text whose
// kept characters need more than 2n bytes is cut at 2n bytes, even inside a
// character. The source is read up to its terminator and never beyond
// source_width bytes. Text that is not valid UTF-8 keeps its longest valid
// prefix (so a stray byte ends the text where it stands).
void Utf8TextLimit(uint8_t* destination, const uint8_t* source, size_t source_width, size_t n);

}  // namespace settings
