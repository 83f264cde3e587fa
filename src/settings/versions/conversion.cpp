#include "settings/versions/conversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace settings {

namespace {

void RunOp(const Op& op, uint8_t* destination, const uint8_t* source) {
  uint8_t* out = destination + op.destination;
  switch (op.kind) {
    case OpKind::kCopy:
      std::memcpy(out, source + op.source, op.length);
      break;
    case OpKind::kText: {
      // Reads the source only up to its terminator, n bytes or the end of
      // its field (read_length), whichever comes first.
      const uint8_t* in = source + op.source;
      const uint32_t limit = std::min(op.length, op.read_length);
      uint32_t i = 0;
      for (; i < limit && in[i] != 0; ++i) out[i] = in[i];
      std::memset(out + i, 0, op.length - i);
      break;
    }
    case OpKind::kValue:
      for (uint32_t i = 0; i < op.length; ++i) out[i] = static_cast<uint8_t>(op.value >> (8 * i));
      break;
    case OpKind::kString: {
      size_t n = std::min<size_t>(std::strlen(op.text), op.length);
      std::memcpy(out, op.text, n);
      std::memset(out + n, 0, op.length - n);
      break;
    }
    case OpKind::kZero:
      std::memset(out, 0, op.length);
      break;
    case OpKind::kCompute:
      op.compute(destination, source);
      break;
  }
}

}  // namespace

void RunConversion(const Conversion* conversion, uint8_t* destination, const uint8_t* source) {
  if (conversion == nullptr) return;
  for (size_t i = 0; i < conversion->count; ++i) RunOp(conversion->ops[i], destination, source);
}

long FirstMisfit(const Conversion& conversion, uint32_t source_size, uint32_t destination_size) {
  std::vector<std::pair<uint64_t, uint64_t>> written;  // [begin, end) per op
  for (size_t i = 0; i < conversion.count; ++i) {
    const Op& op = conversion.ops[i];
    uint64_t begin = op.destination;
    uint64_t end = begin + op.length;
    uint64_t read_end = uint64_t{op.read_from} + op.read_length;
    if (end > destination_size || read_end > source_size) return static_cast<long>(i);
    if (op.kind == OpKind::kValue && op.length > 8) return static_cast<long>(i);
    if (op.kind == OpKind::kString && std::strlen(op.text) > op.length) return static_cast<long>(i);
    for (const auto& [b, e] : written) {
      if (begin < e && b < end) return static_cast<long>(i);
    }
    written.emplace_back(begin, end);
  }
  return -1;
}

}  // namespace settings
