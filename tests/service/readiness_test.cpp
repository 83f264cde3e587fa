#include "service/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/readiness_markers.h"
#include "diagnostics/log.h"
#include "support/listeners.h"
#include "support/shm_announcement.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::mutex g_log_lock;
std::vector<std::string> g_log;
void Collect(int severity, const char* text) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log.push_back(std::to_string(severity) + " " + text);
}
size_t CountLog(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  size_t n = 0;
  for (const std::string& l : g_log) n += l == line;
  return n;
}

class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_log_lock);
      g_log.clear();
    }
    SetLogObserver(&Collect);
  }
  void TearDown() override { SetLogObserver(nullptr); }

  // Runs the wait on a thread and cancels it after `cancel_after`, repeating
  // the cancel until the wait returns. Returns the wait's result.
  template <typename Wait, typename Cancel>
  static bool WaitThenCancel(Wait wait, Cancel cancel, milliseconds cancel_after, milliseconds* returned_after) {
    auto result = std::async(std::launch::async, wait);
    if (result.wait_for(cancel_after) == std::future_status::ready) return result.get();
    auto cancelled = Clock::now();
    while (result.wait_for(milliseconds(5)) != std::future_status::ready) cancel();
    *returned_after = std::chrono::duration_cast<milliseconds>(Clock::now() - cancelled);
    return result.get();
  }

  ShmAnnouncement shm_;
};

std::vector<uint8_t> Bytes(const std::string& text, size_t size) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.resize(size, 0);
  return bytes;
}

TEST_F(ReadinessTest, SystemIsReadyOnlyWithTheExactMarker) {
  struct Case {
    const char* name;
    std::vector<uint8_t> segment;  // empty: no segment at all
    bool ready;
  };
  const std::string marker = kSystemMarker;
  std::string lower = marker;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  const Case cases[] = {
      {"marker", Bytes(marker, 33), true},
      {"marker and further bytes after its zero", Bytes(marker + std::string(1, '\0') + "tail", 64), true},
      {"no segment", {}, false},
      {"32 bytes: marker without its zero", Bytes(marker, 32), false},
      {"marker not terminated", Bytes(marker + "X", 40), false},
      {"lower-case marker", Bytes(lower, 33), false},
      {"zeros", Bytes("", 33), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shm_.WithdrawAll();
    if (!c.segment.empty()) {
      ASSERT_TRUE(shm_.AnnounceRaw(kSystemSegmentName, c.segment));
    }
    int descriptors = OpenDescriptorCount();
    milliseconds returned_after{0};
    bool ready = WaitThenCancel(&WaitForSystemReady, &CancelSystemReadyWait, milliseconds(600), &returned_after);
    EXPECT_EQ(ready, c.ready);
    if (!c.ready) {
      EXPECT_LT(returned_after.count(), 1500) << "a cancelled wait ends at its next test";
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_F(ReadinessTest, DeviceDataAttemptFillsTheBufferWheneverTheSegmentIsLargeEnough) {
  const DeviceData data = MakeDeviceData("A17", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, "1234567890ABCDEF");
  struct Case {
    const char* name;
    bool announce;
    bool with_marker;
    size_t size;
    bool ready;
    bool filled;
  };
  const Case cases[] = {
      {"complete", true, true, 130, true, true},
      {"larger than needed", true, true, 4096, true, true},
      {"marker absent", true, false, 130, false, true},
      {"129 bytes, marker cut", true, true, 129, false, false},
      {"97 bytes", true, true, 97, false, false},
      {"no segment", false, true, 130, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shm_.WithdrawAll();
    if (c.announce) {
      ASSERT_TRUE(shm_.AnnounceDeviceData(data, c.with_marker, c.size));
    }
    int descriptors = OpenDescriptorCount();
    DeviceData buffer;
    std::memset(&buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(ReadDeviceData(&buffer), c.ready);
    if (c.filled) {
      EXPECT_EQ(std::memcmp(&buffer, &data, sizeof data), 0);
    } else {
      DeviceData untouched;
      std::memset(&untouched, 0xEE, sizeof untouched);
      EXPECT_EQ(std::memcmp(&buffer, &untouched, sizeof buffer), 0);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_F(ReadinessTest, WrongDeviceDataMarkerIsNotReady) {
  std::vector<uint8_t> bytes(130, 0);
  std::memcpy(&bytes[97], "689D310A2BA046D4A22EB17539C6D87D", 33);
  ASSERT_TRUE(shm_.AnnounceRaw(kDeviceDataSegmentName, bytes));
  DeviceData buffer{};
  EXPECT_FALSE(ReadDeviceData(&buffer));
}

TEST_F(ReadinessTest, DeviceDataWaitReturnsOnceAnnounced) {
  const DeviceData data = MakeDeviceData("S", {1, 2, 3, 4, 5, 6}, "ABCDEFGHIJKLMNOP");
  DeviceData buffer{};
  auto result = std::async(std::launch::async, [&] { return WaitForDeviceData(&buffer); });
  EXPECT_EQ(result.wait_for(milliseconds(500)), std::future_status::timeout);
  ASSERT_TRUE(shm_.AnnounceDeviceData(data));
  ASSERT_EQ(result.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_EQ(std::memcmp(&buffer, &data, sizeof data), 0);
}

TEST_F(ReadinessTest, WaitsLogProgressAbout4Point2SecondsApartAndEachFlagCancelsOnlyItsWait) {
  ASSERT_TRUE(shm_.AnnounceRaw(kSystemSegmentName, Bytes("something else", 33)));
  DeviceData buffer{};
  auto system = std::async(std::launch::async, &WaitForSystemReady);
  auto device = std::async(std::launch::async, [&] { return WaitForDeviceData(&buffer); });

  std::this_thread::sleep_for(milliseconds(3500));
  EXPECT_EQ(CountLog("6 waiting for system ready"), 0u) << "the first line comes after 21 attempts";
  const auto deadline = Clock::now() + milliseconds(15000);
  while (CountLog("6 waiting for system ready") < 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(CountLog("6 waiting for system ready"), 1u);
  EXPECT_GE(CountLog("6 waiting for device data ready"), 1u);

  while (system.wait_for(milliseconds(5)) != std::future_status::ready) CancelSystemReadyWait();
  EXPECT_FALSE(system.get());
  EXPECT_EQ(device.wait_for(milliseconds(600)), std::future_status::timeout) << "its own flag is still set";
  while (device.wait_for(milliseconds(5)) != std::future_status::ready) CancelDeviceDataWait();
  EXPECT_FALSE(device.get());
}

}  // namespace
