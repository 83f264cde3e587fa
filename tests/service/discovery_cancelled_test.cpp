/*
 * Checks the responder when no device data has been announced: it stays silent until the wait for
 * the data is cancelled, then replies with sixteen hyphens as the serial code.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/discovery_client.h"
#include "service/discovery_responder.h"
#include "service/readiness.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;

TEST(DiscoveryWithoutDeviceData, SilentWhileWaitingThenHyphensAfterTheWaitIsCancelled) {
  ShmAnnouncement no_device_data;
  ASSERT_TRUE(StartDiscoveryResponder());
  DiscoveryClient client;
  std::string reply;
  ASSERT_FALSE(client.Ask(&reply, milliseconds(800)))
      << "an answer before the device data is there: is another process bound to UDP port 43720? " << reply;

  bool answered = false;
  // The cancel is repeated before every question, so the test does not depend on the moment of a
  // single one. 100 turns of about 100 ms allow some 10 seconds.
  for (int i = 0; i < 100 && !answered; ++i) {
    CancelDeviceDataWait();  // as the stop-signal handler does
    answered = client.Ask(&reply, milliseconds(100));
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(reply, "{\"model\":\"OX-2050\",\"serial\":\"----------------\"}");
  EXPECT_EQ(reply.size(), 47u);

  // Device data that appears later is not picked up.
  no_device_data.AnnounceDeviceData(MakeDeviceData("A17", {1, 2, 3, 4, 5, 6}, "1234567890ABCDEF"));
  ASSERT_TRUE(client.Ask(&reply, milliseconds(5000)));
  EXPECT_EQ(reply.size(), 47u);
}

}  // namespace
