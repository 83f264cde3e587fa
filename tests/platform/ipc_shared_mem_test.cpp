#include "platform/ipc_shared_mem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/shm_announce.h"
#include "support/listeners.h"

namespace {

// A segment name of this test process only, so no machine-wide lock is needed.
class IpcSharedMemTest : public ::testing::Test {
 protected:
  void SetUp() override { WithdrawSharedSegment(name_.c_str(), nullptr); }
  void TearDown() override { WithdrawSharedSegment(name_.c_str(), nullptr); }
  bool Announce(const std::string& bytes) {
    return AnnounceSharedSegment(name_.c_str(), bytes.data(), bytes.size(), nullptr);
  }
  const std::string name_ = "UpdaterIpcTest" + std::to_string(getpid());
};

TEST_F(IpcSharedMemTest, MissingSegmentHasNoSizeAndDoesNotOpen) {
  int descriptors = OpenDescriptorCount();
  EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), 0);
  EXPECT_EQ(OpenIpcSharedMem(name_.c_str(), 33), nullptr);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(IpcSharedMemTest, EmptySegmentDoesNotOpen) {
  ASSERT_TRUE(Announce(""));
  EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), 0);
  EXPECT_EQ(OpenIpcSharedMem(name_.c_str(), 33), nullptr);
}

TEST_F(IpcSharedMemTest, MapsTheWholeObjectReadOnlyAndCloseResetsTheHandle) {
  std::string bytes(200, 'x');
  bytes[0] = 'A';
  bytes[199] = 'Z';
  ASSERT_TRUE(Announce(bytes));
  int descriptors = OpenDescriptorCount();

  EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), 200);
  IpcSharedMemHandle handle = OpenIpcSharedMem(name_.c_str(), 130);
  ASSERT_NE(handle, nullptr);
  const void* address = nullptr;
  int64_t size = 200;
  ASSERT_NE(RetreiveIpcSharedMemAddress(handle, &address, &size), 0);
  EXPECT_EQ(size, 200);
  EXPECT_EQ(std::memcmp(address, bytes.data(), bytes.size()), 0);

  // The announcing side may change the bytes; a shared mapping sees it.
  bytes[1] = 'B';
  ASSERT_TRUE(Announce(bytes));
  EXPECT_EQ(static_cast<const char*>(address)[1], 'B');

  CloseIpcSharedMem(&handle);
  EXPECT_EQ(handle, nullptr);
  CloseIpcSharedMem(&handle);  // a second close is harmless
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(GetSharedMemAllocSize(name_.c_str()), 200) << "reading never removes the segment";
}

TEST_F(IpcSharedMemTest, RetrieveRefusesANullHandle) {
  const void* address = nullptr;
  int64_t size = 0;
  EXPECT_EQ(RetreiveIpcSharedMemAddress(nullptr, &address, &size), 0);
}

}  // namespace
