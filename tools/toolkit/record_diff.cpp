#include "toolkit/record_diff.h"

#include <algorithm>
#include <cstring>

namespace {

// The runs of differing bytes in [begin, end).
void AddByteRuns(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t begin, size_t end,
                 std::vector<RecordChange>* changes) {
  for (size_t i = begin; i < end;) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    size_t run_end = i + 1;
    while (run_end < end && a[run_end] != b[run_end]) ++run_end;
    changes->push_back({i, run_end - i, "", FieldKind::kBytes});
    i = run_end;
  }
}

bool Differs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t offset, size_t width) {
  return std::memcmp(a.data() + offset, b.data() + offset, width) != 0;
}

}  // namespace

std::vector<RecordChange> DiffRecords(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                      const std::vector<NamedField>* fields) {
  std::vector<RecordChange> changes;
  const size_t size = std::min(a.size(), b.size());
  size_t at = 0;
  if (fields != nullptr) {
    for (const NamedField& field : *fields) {
      if (field.offset + field.width > size) break;
      AddByteRuns(a, b, at, field.offset, &changes);
      const size_t element = field.width / field.count;
      for (size_t k = 0; k < field.count; ++k) {
        const size_t offset = field.offset + k * element;
        if (!Differs(a, b, offset, element)) continue;
        const std::string name = field.count == 1 ? field.name : field.name + ("[" + std::to_string(k) + "]");
        changes.push_back({offset, element, name, field.kind});
      }
      at = field.offset + field.width;
    }
  }
  AddByteRuns(a, b, at, size, &changes);
  return changes;
}
