// Arbitrary device data through the discovery reply, as the responder builds
// it from the serial code of the device data segment. The request check
// itself lives inside the responder's receive loop (a length test and one
// comparison) and is exercised by the discovery load test instead.
//
// Input: the device data's serial code field and whatever follows it; the
// first 16 bytes are the serial code as the responder passes it, the whole
// input once more as a code of any length.
//
// What must hold: the reply is printable ASCII and one JSON object of
// exactly the model "OX-2050" and the serial, which decodes to the bytes of
// the code up to its first zero byte, each byte as the code point of its
// value.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/device_data.h"
#include "fuzz_target.h"
#include "service/discovery_responder.h"

namespace discovery_reply_fuzz {

// Each byte as the code point of its value, in UTF-8.
std::string Latin1AsUtf8(const char* code, size_t length) {
  std::string text;
  for (size_t i = 0; i < length && code[i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(code[i]);
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::string StringAt(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : "(no string)";
}

void CheckReply(const char* code, size_t length) {
  const std::string reply = DiscoveryReply(code, length);
  for (char c : reply) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  FUZZ_CHECK(parsed.is_object() && parsed.size() == 2);
  if (!parsed.is_object() || parsed.size() != 2) return;
  FUZZ_CHECK(StringAt(parsed, "model") == "OX-2050");
  FUZZ_CHECK(StringAt(parsed, "serial") == Latin1AsUtf8(code, length));
}

}  // namespace discovery_reply_fuzz

FUZZ_TARGET(discovery_reply_fuzz) {
  using namespace discovery_reply_fuzz;
  DeviceData device{};
  if (size > 0) std::memcpy(device.serial_code, data, std::min(size, sizeof device.serial_code));
  CheckReply(device.serial_code, sizeof device.serial_code);
  // An exact-size copy, so that a read past the length is seen.
  std::unique_ptr<char[]> whole(new char[size]);
  if (size > 0) std::memcpy(whole.get(), data, size);
  CheckReply(whole.get(), size);
  return 0;
}
