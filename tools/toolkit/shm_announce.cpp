#include "toolkit/shm_announce.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_io.h"

namespace {

std::string ObjectName(const char* name) { return std::string("/") + name; }

bool Fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool AnnounceSharedSegment(const char* name, const void* bytes, size_t size, std::string* error) {
  const std::string object = ObjectName(name);
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return Fail(error, "shm_open " + object);
  bool ok = true;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ok = Fail(error, "ftruncate " + object);
  } else if (!WriteAll(fd, bytes, size)) {  // a new descriptor writes from offset 0
    ok = Fail(error, "write " + object);
  }
  close(fd);
  return ok;
}

bool WithdrawSharedSegment(const char* name, std::string* error) {
  const std::string object = ObjectName(name);
  if (shm_unlink(object.c_str()) == 0 || errno == ENOENT) return true;
  return Fail(error, "shm_unlink " + object);
}
