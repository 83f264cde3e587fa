#include "platform/json_object.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

enum class Kind { kText, kUint8, kUint32 };

}  // namespace

struct JsonObject::Member {
  std::string key;
  Kind kind = Kind::kText;
  bool required = false;
  size_t text_size = 0;  // width of the bound field, terminator included
  std::string text;
  uint8_t u8 = 0;
  uint32_t u32 = 0;
};

namespace {

using Json = nlohmann::json;

// A member's new value, checked before anything is assigned.
struct Pending {
  std::string text;
  uint64_t number = 0;
};

bool ReadNumber(const Json& value, uint64_t max, uint64_t* out) {
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n > max) return false;
    *out = n;
    return true;
  }
  if (value.is_number_integer()) {  // a signed integer here is negative
    int64_t n = value.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > max) return false;
    *out = static_cast<uint64_t>(n);
    return true;
  }
  return false;  // floats, strings, booleans, null, arrays, objects
}

}  // namespace

JsonObject::JsonObject() = default;

JsonObject::~JsonObject() = default;

JsonObject::Member* JsonObject::AddMember(const char* key, bool required) {
  if (key == nullptr) return nullptr;
  try {
    for (const auto& m : members_) {
      if (m->key == key) return nullptr;
    }
    auto member = std::make_unique<Member>();
    member->key = key;
    member->required = required;
    members_.push_back(std::move(member));
    return members_.back().get();
  } catch (...) {
    return nullptr;
  }
}

JsonTextHandle JsonObject::InsertValue(const char* key, const char* text, size_t size, bool required) {
  Member* m = AddMember(key, required);
  if (m == nullptr) return nullptr;
  m->kind = Kind::kText;
  m->text_size = size;
  if (text != nullptr) {
    try {
      m->text.assign(text, strnlen(text, size));
    } catch (...) {
      members_.pop_back();
      return nullptr;
    }
  }
  return &m->text;
}

JsonUint8Handle JsonObject::InsertValue(const char* key, uint8_t value, bool required) {
  Member* m = AddMember(key, required);
  if (m == nullptr) return nullptr;
  m->kind = Kind::kUint8;
  m->u8 = value;
  return &m->u8;
}

JsonUint32Handle JsonObject::InsertValue(const char* key, uint32_t value, bool required) {
  Member* m = AddMember(key, required);
  if (m == nullptr) return nullptr;
  m->kind = Kind::kUint32;
  m->u32 = value;
  return &m->u32;
}

namespace {

// Checks every member against the parsed object and, only when all pass,
// assigns them. Shared by FromJsonString and FromJson.
template <typename Members>
int Assign(Members& members, const Json& object) {
  if (!object.is_object()) return 0;
  std::vector<Pending> pending(members.size());
  std::vector<bool> present(members.size(), false);
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& m = *members[i];
    auto it = object.find(m.key);
    if (it == object.end()) {
      if (m.required) return 0;
      continue;
    }
    const Json& value = *it;
    switch (m.kind) {
      case Kind::kText: {
        if (!value.is_string()) return 0;
        const std::string& text = value.template get_ref<const std::string&>();
        if (text.size() >= m.text_size) return 0;
        if (text.find('\0') != std::string::npos) return 0;
        pending[i].text = text;
        break;
      }
      case Kind::kUint8:
        if (!ReadNumber(value, std::numeric_limits<uint8_t>::max(), &pending[i].number)) return 0;
        break;
      case Kind::kUint32:
        if (!ReadNumber(value, std::numeric_limits<uint32_t>::max(), &pending[i].number)) return 0;
        break;
    }
    present[i] = true;
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (!present[i]) continue;
    auto& m = *members[i];
    switch (m.kind) {
      case Kind::kText: m.text.swap(pending[i].text); break;
      case Kind::kUint8: m.u8 = static_cast<uint8_t>(pending[i].number); break;
      case Kind::kUint32: m.u32 = static_cast<uint32_t>(pending[i].number); break;
    }
  }
  return 1;
}

// True when no array or object in the text lies deeper than max_depth.
// Brackets within strings do not count; a text that this pass misreads is
// no valid JSON, and the parser refuses it no deeper than this pass went.
bool NestingWithin(const char* text, size_t size, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

int JsonObject::FromJsonString(const char* text, int length) { return FromJsonString(text, length, {}); }

int JsonObject::FromJsonString(const char* text, int length, const JsonParseLimits& limits) {
  if (text == nullptr || length < -1) return 0;
  // With a byte bound the text is measured no further than one byte past it.
  size_t reach = length == -1 ? SIZE_MAX : static_cast<size_t>(length);
  if (limits.max_bytes > 0) reach = std::min(reach, limits.max_bytes + 1);
  size_t size = reach == SIZE_MAX ? std::strlen(text) : strnlen(text, reach);
  if (limits.max_bytes > 0 && size > limits.max_bytes) return 0;
  if (limits.max_depth > 0 && !NestingWithin(text, size, limits.max_depth)) return 0;
  try {
    Json parsed = Json::parse(text, text + size, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return 0;
    return Assign(members_, parsed);
  } catch (...) {
    return 0;
  }
}

int JsonObject::FromJson(const JsonObject& source) {
  if (&source == this) return 1;
  try {
    // The source's values as parsed JSON, so that the parse rules apply.
    Json values = Json::object();
    for (const auto& m : source.members_) {
      switch (m->kind) {
        case Kind::kText: values[m->key] = m->text; break;
        case Kind::kUint8: values[m->key] = m->u8; break;
        case Kind::kUint32: values[m->key] = m->u32; break;
      }
    }
    return Assign(members_, values);
  } catch (...) {
    return 0;
  }
}

int JsonObject::CloneFrom(const JsonObject& source) {
  if (&source == this) return 1;
  if (source.members_.size() != members_.size()) return 0;
  for (size_t i = 0; i < members_.size(); ++i) {
    const Member& a = *members_[i];
    const Member& b = *source.members_[i];
    if (a.key != b.key || a.kind != b.kind) return 0;
  }
  try {
    std::vector<std::string> texts(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) texts[i] = source.members_[i]->text;
    for (size_t i = 0; i < members_.size(); ++i) {
      Member& a = *members_[i];
      const Member& b = *source.members_[i];
      a.text.swap(texts[i]);
      a.u8 = b.u8;
      a.u32 = b.u32;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int JsonObject::Equals(const JsonObject& other) const {
  if (other.members_.size() != members_.size()) return 0;
  for (const auto& a : members_) {
    const Member* b = nullptr;
    for (const auto& candidate : other.members_) {
      if (candidate->key == a->key) {
        b = candidate.get();
        break;
      }
    }
    if (b == nullptr || b->kind != a->kind) return 0;
    switch (a->kind) {
      case Kind::kText:
        if (a->text != b->text) return 0;
        break;
      case Kind::kUint8:
        if (a->u8 != b->u8) return 0;
        break;
      case Kind::kUint32:
        if (a->u32 != b->u32) return 0;
        break;
    }
  }
  return 1;
}

int JsonObject::ToJsonString(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  try {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& m : members_) {
      switch (m->kind) {
        case Kind::kText: out[m->key] = m->text; break;
        case Kind::kUint8: out[m->key] = m->u8; break;
        case Kind::kUint32: out[m->key] = m->u32; break;
      }
    }
    std::string text = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (text.size() >= size || text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
  } catch (...) {
    buffer[0] = '\0';
    return 0;
  }
}
