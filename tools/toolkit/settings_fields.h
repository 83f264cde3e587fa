#pragma once
// The fields of the current settings record layout (v10241122) whose role
// is known, for the tools that show and compare records. Every other byte
// is carried by the service as it is and has no name here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class FieldKind { kText, kU8, kU16, kU32, kI32, kBytes };

struct NamedField {
  size_t offset;
  size_t width;   // of the whole field; an array's elements share it evenly
  size_t count;   // 1, or the number of elements of an array
  FieldKind kind;  // of the field, or of each element
  const char* name;
  const char* json_key;
  bool shown;     // one of the fields that `show` prints
};

// In layout order, without overlaps.
const std::vector<NamedField>& CurrentLayoutFields();

// A value as text: a text in double quotes (control bytes and quotes
// escaped), an integer in decimal, bytes in hexadecimal pairs (at most 16,
// then "...").
std::string FieldValueText(FieldKind kind, const uint8_t* bytes, size_t width);
// The text up to its terminator within the field.
std::string FieldText(const uint8_t* bytes, size_t width);
// An integer field's value (kU8..kI32).
int64_t FieldInteger(FieldKind kind, const uint8_t* bytes);
// Bytes as hexadecimal pairs separated by spaces, all of them.
std::string HexBytes(const uint8_t* bytes, size_t width);
