// The stop request against the readiness waits. A stop request is never
// withdrawn, so these cases live in a process of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "service/readiness.h"
#include "core/stop_request.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;

TEST(ReadinessStop, EndsTheWaitsInProgressAndEveryWaitThatBeginsLater) {
  ShmAnnouncement shm;  // nothing announced: both waits poll
  DeviceData buffer{};
  auto system = std::async(std::launch::async, &WaitForSystemReady);
  auto device = std::async(std::launch::async, [&] { return WaitForDeviceData(&buffer); });
  ASSERT_EQ(system.wait_for(milliseconds(500)), std::future_status::timeout);

  RequestStop();
  ASSERT_EQ(system.wait_for(milliseconds(3000)), std::future_status::ready) << "at its next test, ~200 ms";
  ASSERT_EQ(device.wait_for(milliseconds(3000)), std::future_status::ready);
  EXPECT_FALSE(system.get());
  EXPECT_FALSE(device.get());

  // A wait that begins after the request does not re-arm it, even when what
  // it waits for is already there.
  ASSERT_TRUE(shm.AnnounceSystem());
  ASSERT_TRUE(shm.AnnounceDeviceData(MakeDeviceData("A17", {1, 2, 3, 4, 5, 6}, "1234567890ABCDEF")));
  auto late_system = std::async(std::launch::async, &WaitForSystemReady);
  auto late_device = std::async(std::launch::async, [&] { return WaitForDeviceData(&buffer); });
  ASSERT_EQ(late_system.wait_for(milliseconds(3000)), std::future_status::ready);
  ASSERT_EQ(late_device.wait_for(milliseconds(3000)), std::future_status::ready);
  EXPECT_FALSE(late_system.get());
  EXPECT_FALSE(late_device.get());
  EXPECT_TRUE(ReadDeviceData(&buffer)) << "one attempt without waiting is no wait";
  EXPECT_TRUE(StopRequested());
}

}  // namespace
