// Arbitrary shared-memory segments, of any content and size, through the
// platform's segment readers and through ReadDeviceData, on real POSIX
// shared-memory objects. The readers' own object has a name of this process;
// the device data segment has its fixed name, so that part runs only inside
// the private /dev/shm of scripts/isolated.sh (UPDATER_ISOLATED=1), never
// beside another run's announcements.
//
// Input: the size the reader opens the segment for (one byte: a choice of
// sizes around the announcements'), the size the announcer cuts or grows the
// object to between the open and the read (two bytes, 0: unchanged), one
// byte of options (bit 0: the object is a FIFO instead; bit 1: a directory),
// then the object's bytes, which are also the device data segment's.
//
// What must hold: the size is the object's; a segment that is not a regular
// object counts as missing at once; a read copies at most the opened size
// and exactly the object's bytes as they are at the read; the device data is
// ready exactly when its marker stands at offset 97 of a segment of at least
// 130 bytes, and its buffer changes only when the segment is that large.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/device_data.h"
#include "core/readiness_markers.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/ipc_shared_mem.h"
#include "service/readiness.h"
#include "toolkit/shm_announce.h"

namespace shm_segment_fuzz {

const size_t kOpenSizes[] = {1, 16, 32, 33, 96, 97, 129, 130, 131, 4096};

void CheckPlatformReaders(size_t open_size, size_t resize_to, uint8_t options, std::vector<uint8_t> bytes) {
  static const std::string name = "updater-fuzz-" + std::to_string(::getpid());
  static const std::string object = "/" + name;

  // Something other than a regular object under the name: missing, at once.
  if (options & 0x03) {
    const std::string node = "/dev/shm" + object;
    const bool made = (options & 0x01) ? ::mkfifo(node.c_str(), 0600) == 0 : ::mkdir(node.c_str(), 0700) == 0;
    if (made) {
      FUZZ_CHECK(GetSharedMemAllocSize(name.c_str()) == 0);
      FUZZ_CHECK(OpenIpcSharedMem(name.c_str(), open_size) == nullptr);
      (options & 0x01) ? ::unlink(node.c_str()) : ::rmdir(node.c_str());
    }
    return;
  }

  if (!AnnounceSharedSegment(name.c_str(), bytes.data(), bytes.size(), nullptr)) return;
  FUZZ_CHECK(GetSharedMemAllocSize(name.c_str()) == static_cast<int64_t>(bytes.size()));
  IpcSharedMemHandle handle = OpenIpcSharedMem(name.c_str(), open_size);
  FUZZ_CHECK((handle == nullptr) == bytes.empty());
  if (handle != nullptr) {
    // The announcer cuts or grows its object while the reader holds it.
    if (resize_to != 0) {
      const int fd = shm_open(object.c_str(), O_RDWR, 0);
      if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(resize_to)) == 0) bytes.resize(resize_to, 0);
      if (fd >= 0) ::close(fd);
    }
    const void* address = nullptr;
    int64_t got = static_cast<int64_t>(open_size);
    FUZZ_CHECK(RetreiveIpcSharedMemAddress(handle, &address, &got) != 0);
    const size_t expected = std::min(open_size, bytes.size());
    FUZZ_CHECK(got == static_cast<int64_t>(expected));
    FUZZ_CHECK(address != nullptr && std::memcmp(address, bytes.data(), expected) == 0);
    CloseIpcSharedMem(&handle);
    FUZZ_CHECK(handle == nullptr);
  }
  CloseIpcSharedMem(&handle);  // a null handle is ignored
  WithdrawSharedSegment(name.c_str(), nullptr);
}

void CheckDeviceData(const std::vector<uint8_t>& bytes) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  if (!AnnounceSharedSegment(kDeviceDataSegmentName, data, size, nullptr)) return;
  DeviceData buffer;
  std::memset(&buffer, 0x6b, sizeof buffer);
  const DeviceData untouched = buffer;
  const bool ready = ReadDeviceData(&buffer);
  const bool large_enough = size >= kDeviceDataSegmentSize;
  FUZZ_CHECK(ready == (large_enough && std::memcmp(data + kDeviceDataMarkerOffset, kDeviceDataMarker,
                                                    std::strlen(kDeviceDataMarker) + 1) == 0));
  FUZZ_CHECK(std::memcmp(&buffer, large_enough ? data : reinterpret_cast<const uint8_t*>(&untouched),
                         sizeof buffer) == 0);
  WithdrawSharedSegment(kDeviceDataSegmentName, nullptr);
}

}  // namespace shm_segment_fuzz

FUZZ_TARGET(shm_segment_fuzz) {
  using namespace shm_segment_fuzz;
  static const bool isolated = [] {
    const char* flag = std::getenv("UPDATER_ISOLATED");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
  }();
  FuzzInput in(data, size);
  const size_t open_size = kOpenSizes[in.Byte() % (sizeof kOpenSizes / sizeof kOpenSizes[0])];
  const size_t resize_to = in.Little16();
  const uint8_t options = in.Byte();
  const std::vector<uint8_t> bytes = in.Rest();
  CheckPlatformReaders(open_size, resize_to, options, bytes);
  if (isolated) CheckDeviceData(bytes);
  return 0;
}
