#pragma once
// Memory for block buffers taken straight from the system (an anonymous
// private mapping) and given straight back when released: the allocator
// would keep freed 64 KiB blocks in its arenas, so an idle service would go
// on holding the buffers of its last update. Zero-filled when taken.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer() { Release(); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Maps size bytes, unless a mapping is held already; false when the
  // system has none to give.
  bool Allocate(size_t size) {
    if (data_ != nullptr) return true;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(mapped);
    size_ = size;
    return true;
  }
  // Unmaps the buffer, if one is held.
  void Release() {
    if (data_ == nullptr) return;
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  uint8_t* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
