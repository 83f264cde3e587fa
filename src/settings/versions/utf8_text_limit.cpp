#include "settings/versions/utf8_text_limit.h"

#include <cstring>

namespace settings {
namespace {

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at text[0..available), or 0 when the
// bytes there do not form one (overlong forms, surrogates, code points above
// U+10FFFF, a sequence cut by the terminator or the field's end).
size_t SequenceLength(const uint8_t* text, size_t available) {
  uint8_t lead = text[0];
  size_t length;
  uint8_t low = 0x80;   // bounds of the second byte
  uint8_t high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (length > available) return 0;
  if (text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(text[i])) return 0;
  }
  return length;
}

}  // namespace

void Utf8TextLimit(uint8_t* destination, const uint8_t* source, size_t source_width, size_t n) {
  // A terminator inside a sequence cuts it, so sequences are checked only
  // within the text proper.
  const void* terminator = std::memchr(source, 0, source_width);
  size_t text_length =
      terminator ? static_cast<size_t>(static_cast<const uint8_t*>(terminator) - source) : source_width;

  // Decoding and encoding again give back the same bytes for valid UTF-8, so
  // the kept characters are a prefix of the source.
  size_t kept = 0;
  for (size_t characters = 0; characters < n && kept < text_length; ++characters) {
    size_t length = SequenceLength(source + kept, text_length - kept);
    if (length == 0) break;
    kept += length;
  }

  size_t limit = 2 * n;
  size_t copied = kept < limit ? kept : limit;
  std::memcpy(destination, source, copied);
  std::memset(destination + copied, 0, limit + 1 - copied);
}

}  // namespace settings
