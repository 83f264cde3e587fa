#pragma once
// What differs between two records of one layout, in layout order: a named
// field (or one element of a named array) as a whole, and elsewhere each
// run of consecutive bytes that differ.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/settings_fields.h"

struct RecordChange {
  size_t offset;
  size_t width;
  std::string name;  // empty outside the named fields
  FieldKind kind;    // kBytes outside the named fields
};

// a and b have the same size; `fields` names the fields of their layout
// (null or empty: a layout whose fields have no names here).
std::vector<RecordChange> DiffRecords(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                      const std::vector<NamedField>* fields);
