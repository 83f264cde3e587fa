// Whatever the device data holds, the discovery reply is one well-formed
// JSON object with the model and the serial code as its two values.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "service/discovery_client.h"
#include "service/discovery_responder.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;

// The two values of a reply, or a failure naming why it is not the object.
::testing::AssertionResult ParsesAs(const std::string& reply, const std::string& model, const std::string& serial) {
  const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return ::testing::AssertionFailure() << "not JSON: " << reply;
  const nlohmann::json expected = {{"model", model}, {"serial", serial}};
  if (parsed != expected) return ::testing::AssertionFailure() << "reads as " << parsed.dump();
  return ::testing::AssertionSuccess();
}

TEST(DiscoveryReply, SerialCodeIsOneJsonStringWhateverItsBytes) {
  struct Case {
    const char* name;
    std::string code;    // the 16 bytes of the device data
    std::string serial;  // the value a JSON reader gets
  };
  const Case cases[] = {
      {"quotes that would add a key", "\",\"model\":\"EVIL1", "\",\"model\":\"EVIL1"},
      {"backslashes", "\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\", std::string(16, '\\')},
      {"line breaks and tabs", "A\nB\rC\tD\x01\x1f" "EFGHIJK", "A\nB\rC\tD\x01\x1f" "EFGHIJK"},
      {"bytes outside ASCII, as code points", "\x7f\x80\xff" "ABCDEFGHIJKLM", "\x7f\xc2\x80\xc3\xbf" "ABCDEFGHIJKLM"},
      {"all control bytes, the longest reply", std::string(16, '\x02'), std::string(16, '\x02')},
      {"cut at its zero byte", std::string("ABC\0\"EFGHIJKLMNO", 16), "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.code.size(), 16u);
    const std::string reply = DiscoveryReply(c.code.data(), c.code.size());
    EXPECT_TRUE(ParsesAs(reply, "OX-2050", c.serial));
    for (char byte : reply) {
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "raw byte " << static_cast<int>(byte) << " in " << reply;
    }
  }
  // A well-formed serial code and the placeholder are written as they are.
  EXPECT_EQ(DiscoveryReply("1234567890ABCDEF", 16), "{\"model\":\"OX-2050\",\"serial\":\"1234567890ABCDEF\"}");
  EXPECT_EQ(DiscoveryReply("----------------", 16), "{\"model\":\"OX-2050\",\"serial\":\"----------------\"}");
}

// Through the real socket: the serial code that used to close its string and
// add a second "model" key.
TEST(DiscoveryHostileSerial, ReplyOverUdpCarriesTheCodeAsTheOneSerial) {
  const std::string code = "\",\"model\":\"EVIL1";
  ShmAnnouncement shm;
  ASSERT_TRUE(shm.AnnounceDeviceData(MakeDeviceData("A17", {1, 2, 3, 4, 5, 6}, code)));
  ASSERT_TRUE(StartDiscoveryResponder());
  DiscoveryClient client;
  std::string reply;
  ASSERT_TRUE(client.Ask(&reply, milliseconds(10000))) << "is another process bound to UDP port 43720?";
  EXPECT_TRUE(ParsesAs(reply, "OX-2050", code));
  EXPECT_EQ(reply, "{\"model\":\"OX-2050\",\"serial\":\"\\\",\\\"model\\\":\\\"EVIL1\"}");
}

}  // namespace
