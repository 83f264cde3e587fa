// The stop request against the readiness waits. A stop request is never
// withdrawn, so these cases live in a process of their own.

#include <gtest/gtest.h>

#include <chrono>

#include "service/readiness.h"
#include "core/stop_request.h"
#include "support/bounded_call.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;

TEST(ReadinessStop, EndsTheWaitsInProgressAndEveryWaitThatBeginsLater) {
  ShmAnnouncement shm;  // nothing announced: both waits poll
  DeviceData buffer{};
  BoundedCall<bool> system(&WaitForSystemReady);
  BoundedCall<bool> device([&] { return WaitForDeviceData(&buffer); });
  ASSERT_FALSE(system.Returned(milliseconds(500)));

  RequestStop();
  ASSERT_TRUE(system.Returned(milliseconds(3000))) << "at its next test, ~200 ms";
  ASSERT_TRUE(device.Returned(milliseconds(3000)));
  EXPECT_FALSE(system.Get());
  EXPECT_FALSE(device.Get());

  // A wait that begins after the request does not re-arm it, even when what
  // it waits for is already there.
  ASSERT_TRUE(shm.AnnounceSystem());
  ASSERT_TRUE(shm.AnnounceDeviceData(MakeDeviceData("A17", {1, 2, 3, 4, 5, 6}, "1234567890ABCDEF")));
  BoundedCall<bool> late_system(&WaitForSystemReady);
  BoundedCall<bool> late_device([&] { return WaitForDeviceData(&buffer); });
  ASSERT_TRUE(late_system.Returned(milliseconds(3000)));
  ASSERT_TRUE(late_device.Returned(milliseconds(3000)));
  EXPECT_FALSE(late_system.Get());
  EXPECT_FALSE(late_device.Get());
  EXPECT_TRUE(ReadDeviceData(&buffer)) << "one attempt without waiting is no wait";
  EXPECT_TRUE(StopRequested());
}

}  // namespace
