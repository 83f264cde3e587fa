#pragma once
// The announcing side of a shared-memory segment with its descriptor kept,
// so that a test can truncate, regrow and rewrite the object while a reader
// holds it open. The segment is not removed here.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/unique_fd.h"

class WritableSegment {
 public:
  explicit WritableSegment(const std::string& name)
      : fd_(shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}

  bool ok() const { return fd_.ok(); }
  bool Resize(int64_t size) const { return ftruncate(fd_.get(), static_cast<off_t>(size)) == 0; }
  bool Write(const std::string& bytes, off_t offset = 0) const { return WriteAt(bytes.data(), bytes.size(), offset); }
  bool Write(const std::vector<uint8_t>& bytes) const { return WriteAt(bytes.data(), bytes.size(), 0); }
  // Replaces the content as an announcing service that starts over does.
  bool Refill(const std::vector<uint8_t>& bytes) const {
    return Resize(0) && Resize(static_cast<int64_t>(bytes.size())) && Write(bytes);
  }

 private:
  bool WriteAt(const void* bytes, size_t size, off_t offset) const {
    return pwrite(fd_.get(), bytes, size, offset) == static_cast<ssize_t>(size);
  }

  UniqueFd fd_;
};
