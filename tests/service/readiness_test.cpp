/*
 * Checks the system and device data readiness functions against real shared memory segments that
 * the tests announce, shrink, regrow or replace with a FIFO. Blocking waits run on std::async
 * threads, so that the test thread can meanwhile announce a segment or cancel the wait. A wait
 * expected to end unready has to be cancelled before its future is collected, or the test would
 * not finish. Progress lines reach the tests through a log observer that appends to a shared,
 * mutex-guarded list.
 */
#include "service/readiness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/readiness_markers.h"
#include "diagnostics/log.h"
#include "support/listeners.h"
#include "support/shm_announcement.h"
#include "support/writable_segment.h"
#include "toolkit/announcement.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The observer runs on whichever thread logs, and two waits can log at once while the test thread
// counts, so g_log is accessed under this lock.
std::mutex g_log_lock;
std::vector<std::string> g_log;
// Stores the severity in front of the text: severity 6 with "waiting for system ready" becomes "6
// waiting for system ready", the form CountLog compares with.
void Collect(int severity, const char* text) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log.push_back(std::to_string(severity) + " " + text);
}
// Counts exact matches of the whole stored line, so the same text at another severity does not
// count.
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
      // Lines of an earlier test would spoil the counts. The inner scope gives the lock back
      // before the observer is registered.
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
    // A wait that ends by itself leaves *returned_after unwritten, so callers set it to zero
    // first.
    if (result.wait_for(cancel_after) == std::future_status::ready) return result.get();
    // The time runs from the end of `cancel_after`; the loop lets up to 5 ms pass before its first
    // cancel, and that is included.
    auto cancelled = Clock::now();
    while (result.wait_for(milliseconds(5)) != std::future_status::ready) cancel();
    *returned_after = std::chrono::duration_cast<milliseconds>(Clock::now() - cancelled);
    return result.get();
  }

  ShmAnnouncement shm_;
};

// Runs `call` on a thread; true when it returned within `bound`. A call that
// is stuck in the open of a FIFO at `fifo_path` is released by a writer, so
// the test still ends.
template <typename Call>
bool ReturnsWithin(Call call, milliseconds bound, const std::string& fifo_path) {
  // The future of std::async blocks in its destructor until the task ends. Returning while the
  // call is still stuck would therefore hang here, which is why it has to be released first.
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(bound) == std::future_status::ready) return true;
  while (result.wait_for(milliseconds(50)) != std::future_status::ready) {
    // Opening a FIFO for writing with O_NONBLOCK fails at once when no reader is there, so this
    // loop cannot get stuck itself. A successful open wakes the blocked reader. The loop repeats
    // because a polling call may open the FIFO again.
    const int writer = open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  // The call has ended by now, but only after the bound, which counts as a failure.
  return false;
}

// Linux shows shared memory objects as files in this directory, which lets a test put a FIFO under
// a segment's name.
std::string ShmPath(const char* segment_name) { return std::string("/dev/shm/") + segment_name; }

// Pads with zeros or cuts to `size`. With the 32-character marker, size 33 keeps one terminating
// zero and size 32 leaves none. Zeros inside `text` are kept, as the string carries its own
// length.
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
    // A segment left from the previous case could make this one ready.
    shm_.WithdrawAll();
    if (!c.segment.empty()) {
      ASSERT_TRUE(shm_.AnnounceRaw(kSystemSegmentName, c.segment));
    }
    // Counted after the announcement, so that descriptors held by the test's own helper belong to
    // the baseline and a difference comes from the wait.
    int descriptors = OpenDescriptorCount();
    milliseconds returned_after{0};
    // A ready segment must end the wait within 600 ms, before the first cancel; otherwise the
    // cancel turns the result into false. Unready cases spend the full 600 ms.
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
    // Separate from `ready` because a large enough segment without the marker still has its data
    // copied, although the read returns false.
    bool filled;
  };
  // The marker starts at byte 97 and takes 33 bytes with its zero, and 97 + 33 = 130. At 129 bytes
  // its last byte is missing; at 97 none of it is there.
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
    // A pattern other than zero tells an untouched buffer from one that the read has cleared.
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
  // The 32 characters and the literal's zero fill bytes 97 to 129, so place, length and
  // termination are right and the content alone decides.
  std::memcpy(&bytes[97], "689D310A2BA046D4A22EB17539C6D87D", 33);
  ASSERT_TRUE(shm_.AnnounceRaw(kDeviceDataSegmentName, bytes));
  DeviceData buffer{};
  EXPECT_FALSE(ReadDeviceData(&buffer));
}

TEST_F(ReadinessTest, DeviceDataWaitReturnsOnceAnnounced) {
  const DeviceData data = MakeDeviceData("S", {1, 2, 3, 4, 5, 6}, "ABCDEFGHIJKLMNOP");
  DeviceData buffer{};
  // The lambda writes to `buffer` by reference. `buffer` is declared before the future, so it is
  // destroyed after the future has waited for its thread.
  auto result = std::async(std::launch::async, [&] { return WaitForDeviceData(&buffer); });
  EXPECT_EQ(result.wait_for(milliseconds(500)), std::future_status::timeout);
  ASSERT_TRUE(shm_.AnnounceDeviceData(data));
  ASSERT_EQ(result.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_EQ(std::memcmp(&buffer, &data, sizeof data), 0);
}

TEST_F(ReadinessTest, WaitsLogProgressAbout4Point2SecondsApartAndEachFlagCancelsOnlyItsWait) {
  // The segment has the full 33 bytes but other content, so this wait polls an existing segment
  // while the device data wait finds none.
  ASSERT_TRUE(shm_.AnnounceRaw(kSystemSegmentName, Bytes("something else", 33)));
  DeviceData buffer{};
  auto system = std::async(std::launch::async, &WaitForSystemReady);
  auto device = std::async(std::launch::async, [&] { return WaitForDeviceData(&buffer); });

  std::this_thread::sleep_for(milliseconds(3500));
  // 21 attempts in about 4.2 seconds make some 200 ms an attempt, so after 3.5 seconds roughly 17
  // have passed and no line is due.
  EXPECT_EQ(CountLog("6 waiting for system ready"), 0u) << "the first line comes after 21 attempts";
  const auto deadline = Clock::now() + milliseconds(15000);
  // Both waits began together; on a loaded machine either may log first.
  while ((CountLog("6 waiting for system ready") < 1 || CountLog("6 waiting for device data ready") < 1) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(CountLog("6 waiting for system ready"), 1u);
  EXPECT_GE(CountLog("6 waiting for device data ready"), 1u);

  while (system.wait_for(milliseconds(5)) != std::future_status::ready) CancelSystemReadyWait();
  EXPECT_FALSE(system.get());
  // At about 200 ms an attempt, 600 ms gives the device data wait several chances to end wrongly
  // on the other wait's cancel.
  EXPECT_EQ(device.wait_for(milliseconds(600)), std::future_status::timeout) << "its own flag is still set";
  while (device.wait_for(milliseconds(5)) != std::future_status::ready) CancelDeviceDataWait();
  EXPECT_FALSE(device.get());
}

// Another service truncates and refills its segment while it is read: the
// read sees either state, never crashes, and reads what is there once the
// churn stops.
TEST_F(ReadinessTest, SegmentTruncatedAndRegrownWhileRead) {
  const DeviceData data = MakeDeviceData("A17", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, "1234567890ABCDEF");
  const std::vector<uint8_t> announced = DeviceDataAnnouncement(data, true, 130);
  WritableSegment segment(kDeviceDataSegmentName);
  ASSERT_TRUE(segment.ok() && segment.Refill(announced));

  std::atomic<bool> churning{true};
  std::atomic<long> refills{0};
  // No ASSERT may stand between here and the join: it would return from the test, and destroying a
  // std::thread that is still joinable calls std::terminate.
  std::thread churn([&] {
    while (churning.load()) {
      // A failed refill ends the churn early; if it is the first one, the count stays 0 and the
      // check after the join reports it.
      if (!segment.Refill(announced)) break;
      refills.fetch_add(1);
    }
  });
  // How the reads divide between the two depends on timing, so the numbers are printed and not
  // checked.
  long ready = 0, not_ready = 0;
  const auto until = Clock::now() + milliseconds(1500);
  while (Clock::now() < until) {
    DeviceData buffer{};
    (ReadDeviceData(&buffer) ? ready : not_ready) += 1;
  }
  churning.store(false);
  churn.join();
  std::cout << "reads during " << refills.load() << " refills: " << ready << " ready, " << not_ready
            << " not ready\n";
  EXPECT_GT(refills.load(), 0);

  // With the churn thread joined, the state is fixed: an empty segment must be unready and a
  // refilled one ready.
  ASSERT_TRUE(segment.Resize(0));
  DeviceData buffer{};
  EXPECT_FALSE(ReadDeviceData(&buffer));
  ASSERT_TRUE(segment.Refill(announced));
  EXPECT_TRUE(ReadDeviceData(&buffer));
  EXPECT_EQ(std::memcmp(&buffer, &data, sizeof data), 0);

  // The system wait polls an emptied segment and ends once it is refilled.
  WritableSegment system(kSystemSegmentName);
  // Filling and then emptying leaves a segment that exists with size 0, a different case from a
  // missing one.
  ASSERT_TRUE(system.ok() && system.Refill(SystemAnnouncement(true, 33)) && system.Resize(0));
  auto wait = std::async(std::launch::async, &WaitForSystemReady);
  EXPECT_EQ(wait.wait_for(milliseconds(600)), std::future_status::timeout);
  ASSERT_TRUE(system.Refill(SystemAnnouncement(true, 33)));
  ASSERT_EQ(wait.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_TRUE(wait.get());
}

// A FIFO in place of a segment is never ready and blocks no reader: an open
// for reading would wait for a writer that never comes.
TEST_F(ReadinessTest, FifoNamedLikeASegmentIsNotReadyAndBlocksNoReader) {
  // mkfifo fails when the name is already taken, so a leftover segment stops the test here.
  ASSERT_EQ(mkfifo(ShmPath(kDeviceDataSegmentName).c_str(), 0644), 0) << std::strerror(errno);
  ASSERT_EQ(mkfifo(ShmPath(kSystemSegmentName).c_str(), 0644), 0) << std::strerror(errno);
  const int descriptors = OpenDescriptorCount();

  DeviceData buffer;
  std::memset(&buffer, 0xEE, sizeof buffer);
  // Starts as true, so that the false expected below has to come from the read.
  bool read = true;
  EXPECT_TRUE(ReturnsWithin([&] { read = ReadDeviceData(&buffer); }, milliseconds(1000),
                            ShmPath(kDeviceDataSegmentName)));
  EXPECT_FALSE(read);
  DeviceData untouched;
  std::memset(&untouched, 0xEE, sizeof untouched);
  EXPECT_EQ(std::memcmp(&buffer, &untouched, sizeof buffer), 0);

  // The wait keeps polling and ends at its next test once cancelled.
  bool ready = true;
  milliseconds returned_after{0};
  EXPECT_TRUE(ReturnsWithin(
      [&] {
        // The 600 ms before the cancel and the 1500 ms allowed after it stay within the outer
        // bound of 3000 ms.
        ready = WaitThenCancel(&WaitForSystemReady, &CancelSystemReadyWait, milliseconds(600), &returned_after);
      },
      milliseconds(3000), ShmPath(kSystemSegmentName)));
  EXPECT_FALSE(ready);
  EXPECT_LT(returned_after.count(), 1500);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// A segment larger than the service needs counts by its first bytes, however
// large: sparse objects of 1 TiB and of more than any address space holds.
TEST_F(ReadinessTest, HugeSparseSegmentsCountByTheirFirstBytes) {
  const DeviceData data = MakeDeviceData("A17", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, "1234567890ABCDEF");
  // Both sizes have zeros in their low 32 bits, so a size narrowed to 32 bits would look like an
  // empty segment and fail here.
  for (int64_t size : {int64_t{1} << 40, int64_t{1} << 62}) {
    SCOPED_TRACE(size);
    shm_.WithdrawAll();
    WritableSegment device(kDeviceDataSegmentName);
    WritableSegment system(kSystemSegmentName);
    ASSERT_TRUE(device.ok() && device.Resize(size) && device.Write(DeviceDataAnnouncement(data, true, 130)));
    ASSERT_TRUE(system.ok() && system.Resize(size) && system.Write(SystemAnnouncement(true, 33)));

    DeviceData buffer{};
    EXPECT_TRUE(ReadDeviceData(&buffer));
    EXPECT_EQ(std::memcmp(&buffer, &data, sizeof data), 0);
    milliseconds returned_after{0};
    // True means the wait ended by itself within 2 seconds; a cancelled one would return false.
    EXPECT_TRUE(WaitThenCancel(&WaitForSystemReady, &CancelSystemReadyWait, milliseconds(2000), &returned_after));
  }
}

}  // namespace
