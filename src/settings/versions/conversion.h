#pragma once
// A conversion between two layouts of a record is a list of operations, run by
// one small interpreter. The destination always starts all zero, so bytes that
// no operation names stay zero.
//
//   Copy(a, b, n)      copies n bytes from source offset a to destination b
//   Text(a, b, n)      copies the zero-terminated text at a to b: characters up
//                      to the terminator, at most n, zero in the rest of n
//   TextFrom(a, w, b, n)  the same from a source field of w bytes, read no further
//   Value(b, v, w)     writes the integer v little-endian as w bytes at b
//   String(b, "t", w)  writes the text t at b, zero-filled to w bytes
//   Zero(b, n)         zeroes n bytes at b
//   Compute(b, w, f)   f(destination, source) computes the w bytes at b
//                      (a formula, a condition, a routine with state)
//
// Every operation declares the destination bytes it writes, so a test can
// check that no two operations of one conversion overlap and that all of them
// stay inside both records.

#include <cstddef>
#include <cstdint>

namespace settings {

using ComputeFn = void (*)(uint8_t* destination, const uint8_t* source);

enum class OpKind : uint8_t { kCopy, kText, kValue, kString, kZero, kCompute };

struct Op {
  OpKind kind;
  uint32_t source;       // kCopy, kText: source offset
  uint32_t destination;  // first destination byte written
  uint32_t length;       // destination bytes written (and read, for kCopy)
  uint64_t value;        // kValue
  const char* text;      // kString
  ComputeFn compute;     // kCompute
  // Source bytes a kCompute reads, for the bounds check: [read_from, read_from + read_length).
  uint32_t read_from;
  uint32_t read_length;
};

constexpr Op Copy(uint32_t a, uint32_t b, uint32_t n) {
  return Op{OpKind::kCopy, a, b, n, 0, nullptr, nullptr, a, n};
}
constexpr Op Text(uint32_t a, uint32_t b, uint32_t n) {
  return Op{OpKind::kText, a, b, n, 0, nullptr, nullptr, a, n};
}
// A text copy into a wider field: reads the source only inside its own field
// of source_width bytes, so an unterminated source field ends at its end.
constexpr Op TextFrom(uint32_t a, uint32_t source_width, uint32_t b, uint32_t n) {
  return Op{OpKind::kText, a, b, n, 0, nullptr, nullptr, a, source_width < n ? source_width : n};
}
constexpr Op Value(uint32_t b, uint64_t v, uint32_t width) {
  return Op{OpKind::kValue, 0, b, width, v, nullptr, nullptr, 0, 0};
}
constexpr Op String(uint32_t b, const char* text, uint32_t width) {
  return Op{OpKind::kString, 0, b, width, 0, text, nullptr, 0, 0};
}
constexpr Op Zero(uint32_t b, uint32_t n) {
  return Op{OpKind::kZero, 0, b, n, 0, nullptr, nullptr, 0, 0};
}
// reads: the source bytes [read_from, read_from + read_length) that f looks at.
constexpr Op Compute(uint32_t b, uint32_t width, ComputeFn f, uint32_t read_from = 0,
                     uint32_t read_length = 0) {
  return Op{OpKind::kCompute, 0, b, width, 0, nullptr, f, read_from, read_length};
}

// One direction of one migration step.
struct Conversion {
  const Op* ops;
  size_t count;
};

template <size_t N>
constexpr Conversion ConversionOf(const Op (&ops)[N]) {
  return Conversion{ops, N};
}

// Runs every operation of the conversion. The destination must be all zero.
// A null conversion writes nothing.
void RunConversion(const Conversion* conversion, uint8_t* destination, const uint8_t* source);

// The first operation of the conversion that leaves the records or overlaps an
// earlier one in the destination, or -1 when they all fit.
long FirstMisfit(const Conversion& conversion, uint32_t source_size, uint32_t destination_size);

}  // namespace settings
