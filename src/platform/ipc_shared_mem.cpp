#include "platform/ipc_shared_mem.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "core/unique_fd.h"

struct IpcSharedMem {
  UniqueFd fd;
  size_t capacity = 0;
  std::unique_ptr<unsigned char[]> bytes;  // capacity bytes, the last copy
};

namespace {

// Opens the object "/name" for reading and keeps it only when it is a regular
// object; *size receives its size. O_NONBLOCK because an open of a FIFO for
// reading would otherwise wait for a writer, out of reach of a stop signal.
// Returns the descriptor, or -1.
int OpenRegularObject(const char* name, int64_t* size) {
  if (name == nullptr) return -1;
  char object[NAME_MAX + 2];
  const int length = std::snprintf(object, sizeof object, "/%s", name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof object) return -1;
  UniqueFd fd(shm_open(object, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd.ok()) return -1;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  *size = static_cast<int64_t>(info.st_size);
  return fd.Release();
}

}  // namespace

int64_t GetSharedMemAllocSize(const char* name) {
  int64_t size = 0;
  UniqueFd fd(OpenRegularObject(name, &size));
  return fd.ok() ? size : 0;
}

IpcSharedMemHandle OpenIpcSharedMem(const char* name, size_t size) {
  int64_t object_size = 0;
  UniqueFd fd(OpenRegularObject(name, &object_size));
  if (!fd.ok() || object_size <= 0) return nullptr;
  std::unique_ptr<IpcSharedMem> handle(new (std::nothrow) IpcSharedMem);
  if (!handle) return nullptr;
  handle->bytes.reset(new (std::nothrow) unsigned char[size]());
  if (!handle->bytes) return nullptr;
  handle->capacity = size;
  handle->fd.Reset(fd.Release());
  return handle.release();
}

int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, const void** address, int64_t* size) {
  if (handle == nullptr || address == nullptr || size == nullptr) return 0;
  // A read of a regular object never faults: bytes cut off since the open
  // simply are not there, and the copy is shorter.
  size_t copied = 0;
  while (copied < handle->capacity) {
    const ssize_t n = pread(handle->fd.get(), handle->bytes.get() + copied, handle->capacity - copied,
                            static_cast<off_t>(copied));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;  // the object ends here
    copied += static_cast<size_t>(n);
  }
  *address = handle->bytes.get();
  *size = static_cast<int64_t>(copied);
  return 1;
}

void CloseIpcSharedMem(IpcSharedMemHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  delete *handle;
  *handle = nullptr;
}
