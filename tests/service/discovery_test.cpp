/*
 * Tests the discovery responder over real UDP sockets on the loopback address. The suite announces
 * device data, starts the responder and asks until the expected reply comes; the tests then send
 * their own datagrams to that same responder.
 */
#include "service/discovery_responder.h"

#include <gtest/gtest.h>

#include <string>

#include "service/discovery_client.h"
#include "support/listeners.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;

const char kReply[] = "{\"model\":\"OX-2050\",\"serial\":\"1234567890ABCDEF\"}";

// One responder for the whole binary, started once the device data is there.
class DiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ShmAnnouncement* shm = new ShmAnnouncement;
    shm->AnnounceDeviceData(MakeDeviceData("A17", {1, 2, 3, 4, 5, 6}, "1234567890ABCDEF"));
    ASSERT_TRUE(StartDiscoveryResponder());
    DiscoveryClient client;
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    while (reply != kReply && std::chrono::steady_clock::now() < deadline) client.Ask(&reply, milliseconds(200));
    ASSERT_EQ(reply, kReply) << "is another process bound to UDP port 43720?";
    // The expected reply has been seen, so the responder holds the serial code and the
    // announcement can go.
    delete shm;  // read once: later changes are not picked up
    shm = nullptr;
  }
};

TEST_F(DiscoveryTest, MagicGetsTheReplyAtTheSendersAddressAndPort) {
  DiscoveryClient first, second;
  for (const DiscoveryClient* client : {&first, &second}) {
    ASSERT_TRUE(client->Send("KORVANEX-DETECT"));
    std::string reply;
    uint16_t from = 0;
    ASSERT_TRUE(client->Receive(&reply, milliseconds(5000), &from));
    EXPECT_EQ(reply, kReply);
    EXPECT_EQ(from, kDiscoveryPort);
  }
}

TEST_F(DiscoveryTest, OtherDatagramsGetNoReply) {
  const std::string magic = "KORVANEX-DETECT";
  // Near misses of the 15 bytes: one byte short, one or more too many, a wrong last letter, the
  // wrong case, and zeros of the right length.
  const std::string others[] = {
      magic.substr(0, 14),
      magic + "\n",
      magic + std::string(25, 'x'),  // 40 bytes starting with the magic
      "KORVANEX-DETECX",
      "korvanex-detect",
      std::string(15, '\0'),
      "",
  };
  // Counted before the client opens its socket, hence the one extra descriptor at the end.
  const int descriptors = OpenDescriptorCount();
  DiscoveryClient client;
  for (const std::string& other : others) {
    SCOPED_TRACE(other.size());
    ASSERT_TRUE(client.Send(other));
    ASSERT_TRUE(client.Send(magic));
    // Served in order: a reply to the first datagram would come first.
    std::string reply;
    ASSERT_TRUE(client.Receive(&reply, milliseconds(5000)));
    EXPECT_EQ(reply, kReply);
    // The one reply belonged to the magic; a second would be a late answer to the other datagram.
    EXPECT_FALSE(client.Receive(&reply, milliseconds(150)));
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors + 1) << "only the client's own socket";
}

}  // namespace
