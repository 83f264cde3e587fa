#pragma once
// The JSON binding: a message class derives from JsonObject and binds each
// field of a plain record to a key with InsertValue, keeping the returned
// handle, through which it reads the member's current value.
//
// Members are texts (bound to a zero-terminated field of a given width) and
// unsigned 8- and 32-bit numbers. Keys are unique within an object.
//
// Parsing (FromJsonString, FromJson) is all or nothing: when it fails, no
// member changes. Its rules:
//   - the text must be one JSON object, with nothing but white space after
//     it, and valid UTF-8; anything else fails;
//   - members absent from the text keep their current value (unless the
//     member was inserted with required = true: then the parse fails);
//   - keys that the object does not have are ignored;
//   - a member of the wrong JSON type fails the parse: a text member takes
//     only a string, a number member only an integer (not 7.0, "7", true
//     or null);
//   - a number outside the member's range (negative, above 255 or above
//     4294967295) fails the parse;
//   - a text that does not fit its field with the terminating zero (length
//     >= size), or that holds a zero character (\u0000), fails the parse.
//     So a message with a 256-byte server text or a 4-byte protocol text is
//     refused as a whole, and the settings it would have half replaced stay;
//   - of a repeated key the last value counts.
// The text is read up to its length or its first zero byte, whichever comes
// first, and never beyond. No exception leaves the class.
//
// A parse may be given limits, checked before the text is parsed, so that a
// text from outside costs no more than its bound: a text longer than
// max_bytes, or with arrays and objects nested deeper than max_depth (the
// top-level object is depth 1), fails the parse. The depth is found by one
// pass over the brackets outside strings, without recursion or memory.
//
// Writing (ToJsonString) gives one object with the members in insertion
// order, texts as JSON strings (bytes that are not UTF-8 become U+FFFD),
// numbers as JSON numbers, no white space.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Bounds of a parse; 0 leaves that bound off.
struct JsonParseLimits {
  size_t max_bytes = 0;
  size_t max_depth = 0;
};

// Handles: the member's current value, valid as long as the object.
using JsonTextHandle = const std::string*;
using JsonUint8Handle = const uint8_t*;
using JsonUint32Handle = const uint32_t*;

class JsonObject {
 public:
  JsonObject();
  virtual ~JsonObject();

  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Takes over the values of the other object's members as if parsed from
  // its JSON text, with the rules above. Nonzero on success.
  virtual int FromJson(const JsonObject& source);
  // Parses JSON text into the members; length -1 reads up to the first zero
  // byte. Nonzero on success.
  virtual int FromJsonString(const char* text, int length);
  // The same within the limits; 0 when the text exceeds one of them.
  int FromJsonString(const char* text, int length, const JsonParseLimits& limits);
  // Copies every value of an object with the same members (keys and kinds
  // in the same order). Nonzero on success; 0 and no change otherwise.
  virtual int CloneFrom(const JsonObject& source);
  // Nonzero when both objects have the same members with the same values.
  virtual int Equals(const JsonObject& other) const;

  // Writes the object as JSON text with a terminating zero into buffer.
  // Returns the length of the text, or 0 (buffer emptied if size > 0) when it
  // does not fit.
  int ToJsonString(char* buffer, size_t size) const;

 protected:
  // A text member bound to a field of size bytes; it starts as the text up
  // to its zero byte, read at most size bytes far (null: empty). Null on a
  // repeated key or when memory runs out.
  JsonTextHandle InsertValue(const char* key, const char* text, size_t size, bool required);
  JsonUint8Handle InsertValue(const char* key, uint8_t value, bool required);
  JsonUint32Handle InsertValue(const char* key, uint32_t value, bool required);

 private:
  struct Member;
  Member* AddMember(const char* key, bool required);

  std::vector<std::unique_ptr<Member>> members_;
};
