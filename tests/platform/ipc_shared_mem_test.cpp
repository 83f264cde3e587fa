#include "platform/ipc_shared_mem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "toolkit/shm_announce.h"
#include "support/listeners.h"
#include "support/writable_segment.h"

namespace {

using std::chrono::milliseconds;

constexpr int64_t kOneTiB = int64_t{1} << 40;

// A segment name of this test process only, so no machine-wide lock is needed.
class IpcSharedMemTest : public ::testing::Test {
 protected:
  void SetUp() override { Remove(); }
  void TearDown() override { Remove(); }
  void Remove() const {
    WithdrawSharedSegment(name_.c_str(), nullptr);
    rmdir(path_.c_str());
  }
  bool Announce(const std::string& bytes) const {
    return AnnounceSharedSegment(name_.c_str(), bytes.data(), bytes.size(), nullptr);
  }
  // What the open handle copies now: its bytes, or "(failed)".
  static std::string Copy(IpcSharedMemHandle handle, int64_t known_size) {
    const void* address = nullptr;
    int64_t size = known_size;
    if (RetreiveIpcSharedMemAddress(handle, &address, &size) == 0) return "(failed)";
    return std::string(static_cast<const char*>(address), static_cast<size_t>(size));
  }

  const std::string name_ = "UpdaterIpcTest" + std::to_string(getpid());
  const std::string path_ = "/dev/shm/" + name_;
};

TEST_F(IpcSharedMemTest, MissingOrEmptySegmentHasNoSizeAndDoesNotOpen) {
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "empty" : "missing");
    if (exists) {
      ASSERT_TRUE(Announce(""));
    }
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), 0);
    EXPECT_EQ(OpenIpcSharedMem(name_.c_str(), 33), nullptr);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_F(IpcSharedMemTest, CopiesTheBytesItWasOpenedForAndCloseResetsTheHandle) {
  std::string bytes(200, 'x');
  bytes[0] = 'A';
  bytes[129] = 'Z';
  ASSERT_TRUE(Announce(bytes));
  const int descriptors = OpenDescriptorCount();

  EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), 200);
  IpcSharedMemHandle handle = OpenIpcSharedMem(name_.c_str(), 130);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Copy(handle, 200), bytes.substr(0, 130)) << "the first 130 bytes, not the whole object";

  // A copy: what the announcing side writes later shows in the next one.
  const void* address = nullptr;
  int64_t size = 200;
  ASSERT_NE(RetreiveIpcSharedMemAddress(handle, &address, &size), 0);
  bytes[1] = 'B';
  ASSERT_TRUE(Announce(bytes));
  EXPECT_EQ(static_cast<const char*>(address)[1], 'x');
  EXPECT_EQ(Copy(handle, 200).substr(0, 2), "AB");

  CloseIpcSharedMem(&handle);
  EXPECT_EQ(handle, nullptr);
  CloseIpcSharedMem(&handle);  // a second close is harmless
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), 200) << "reading never removes the segment";
}

// The announcing side may truncate and refill the object at any moment; a
// copy then holds what was there, never more than the object's bytes.
TEST_F(IpcSharedMemTest, SegmentTruncatedAndRegrownUnderAnOpenHandle) {
  WritableSegment segment(name_);
  ASSERT_TRUE(segment.ok());
  ASSERT_TRUE(segment.Resize(33) && segment.Write(std::string(32, 'M') + '\0'));
  IpcSharedMemHandle handle = OpenIpcSharedMem(name_.c_str(), 33);
  ASSERT_NE(handle, nullptr);

  ASSERT_TRUE(segment.Resize(0));
  EXPECT_EQ(Copy(handle, 33), "") << "nothing left to copy";
  ASSERT_TRUE(segment.Resize(10) && segment.Write("half"));
  EXPECT_EQ(Copy(handle, 33), std::string("half") + std::string(6, '\0'));
  ASSERT_TRUE(segment.Resize(33) && segment.Write(std::string(32, 'N') + '\0'));
  EXPECT_EQ(Copy(handle, 33), std::string(32, 'N') + '\0');
  CloseIpcSharedMem(&handle);
}

// Sparse objects far larger than memory, or than the address space: only the
// bytes asked for are read.
TEST_F(IpcSharedMemTest, HugeSparseSegmentGivesItsFirstBytes) {
  for (int64_t size : {kOneTiB, int64_t{1} << 62}) {
    SCOPED_TRACE(size);
    WritableSegment segment(name_);
    ASSERT_TRUE(segment.ok());
    ASSERT_TRUE(segment.Resize(0) && segment.Resize(size));
    ASSERT_TRUE(segment.Write("head"));
    ASSERT_TRUE(segment.Write("tail", static_cast<off_t>(size - 4)));

    EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), size);
    IpcSharedMemHandle handle = OpenIpcSharedMem(name_.c_str(), 33);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Copy(handle, size), "head" + std::string(29, '\0'));
    CloseIpcSharedMem(&handle);
  }
}

// Anything in the shared-memory folder under the segment's name that is not a
// regular object is refused at once: a FIFO would block an open for reading
// until some writer came.
TEST_F(IpcSharedMemTest, NonRegularObjectIsRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    int (*make)(const char* path);
  };
  const Case cases[] = {
      {"FIFO", [](const char* path) { return mkfifo(path, 0644); }},
      {"directory", [](const char* path) { return mkdir(path, 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remove();
    ASSERT_EQ(c.make(path_.c_str()), 0) << std::strerror(errno);
    const int descriptors = OpenDescriptorCount();
    auto attempt = std::async(std::launch::async, [this] {
      const int64_t size = GetSharedMemAllocSize(name_.c_str());
      IpcSharedMemHandle handle = OpenIpcSharedMem(name_.c_str(), 33);
      const bool opened = handle != nullptr;
      CloseIpcSharedMem(&handle);
      return size == 0 && !opened;
    });
    if (attempt.wait_for(milliseconds(2000)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked";
      // Blocked in the FIFO's open: a writer releases each one, so the test ends.
      while (attempt.wait_for(milliseconds(50)) != std::future_status::ready) {
        const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
      }
    }
    EXPECT_TRUE(attempt.get()) << "a size or a handle for a " << c.name;
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_F(IpcSharedMemTest, RetrieveRefusesANullHandle) {
  const void* address = nullptr;
  int64_t size = 0;
  EXPECT_EQ(RetreiveIpcSharedMemAddress(nullptr, &address, &size), 0);
}

}  // namespace
