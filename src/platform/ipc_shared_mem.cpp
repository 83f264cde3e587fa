#include "platform/ipc_shared_mem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "core/unique_fd.h"

struct IpcSharedMem {
  const void* address;
  size_t length;
};

namespace {

std::string ObjectName(const char* name) { return std::string("/") + (name != nullptr ? name : ""); }

int64_t ObjectSize(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace

int64_t GetSharedMemAllocSize(const char* name) {
  UniqueFd fd(shm_open(ObjectName(name).c_str(), O_RDONLY, 0));
  if (fd.get() < 0) return 0;
  return ObjectSize(fd.get());
}

IpcSharedMemHandle OpenIpcSharedMem(const char* name, size_t /*size*/) {
  // Closed on every path; the mapping outlives it.
  UniqueFd fd(shm_open(ObjectName(name).c_str(), O_RDONLY, 0));
  if (fd.get() < 0) return nullptr;
  int64_t length = ObjectSize(fd.get());
  if (length <= 0) return nullptr;
  void* address = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) return nullptr;
  auto* handle = new (std::nothrow) IpcSharedMem{address, static_cast<size_t>(length)};
  if (handle == nullptr) munmap(address, static_cast<size_t>(length));
  return handle;
}

int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, const void** address, int64_t* size) {
  if (handle == nullptr || address == nullptr || size == nullptr) return 0;
  *address = handle->address;
  *size = static_cast<int64_t>(handle->length);
  return 1;
}

void CloseIpcSharedMem(IpcSharedMemHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  munmap(const_cast<void*>((*handle)->address), (*handle)->length);
  delete *handle;
  *handle = nullptr;
}
