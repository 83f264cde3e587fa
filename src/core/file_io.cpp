/*
 * Opens, reads and writes files through raw descriptors, carrying on after short transfers and
 * after calls interrupted by a signal. ReadFull and ReadAt share one loop, so a count below the
 * requested size means the end was reached, and -1 means an error with its reason in errno. The
 * two open calls pass ownership of the descriptor to the caller; the whole-file calls turn errno
 * into text.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/unique_fd.h"

namespace {

constexpr size_t kWholeFileStep = 65536;

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// Calls read_some(bytes got so far) until size bytes, the end (0) or an error.
template <typename Read>
ssize_t ReadUntilFullOrEnd(size_t size, Read read_some) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read_some(got);
    if (n < 0 && errno == EINTR) continue;
    // An error after some bytes drops the count: 6 bytes and then a failure give -1, not 6.
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const uint8_t* next = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, next, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 counts as failure, or the loop could spin without progress.
    if (n <= 0) return false;
    next += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t ReadFull(int fd, void* buffer, size_t size) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  return ReadUntilFullOrEnd(size, [&](size_t got) { return ::read(fd, bytes + got, size - got); });
}

ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  return ReadUntilFullOrEnd(size, [&](size_t got) {
    // pread leaves the descriptor's own position alone; with offset 512 and 100 bytes got, the
    // next call reads at 612.
    return ::pread(fd, bytes + got, size - got, offset + static_cast<off_t>(got));
  });
}

bool ReadFileStart(const char* path, void* buffer, size_t size) {
  UniqueFd file(OpenMedium(path, O_RDONLY));
  return file.ok() && ReadFull(file.get(), buffer, size) == static_cast<ssize_t>(size);
}

int OpenMedium(const char* path, int flags) {
  // O_CREAT is removed because open would need a mode with it, and a missing path must fail.
  // O_NONBLOCK stays set on the descriptor returned.
  UniqueFd file(::open(path, (flags & ~O_CREAT) | O_NONBLOCK | O_CLOEXEC));
  if (!file.ok()) return -1;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return -1;
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISREG(st.st_mode)) {
    errno = ENODEV;
    return -1;
  }
  return file.Release();
}

int OpenRegularFile(const std::string& path) {
  // Non-blocking: a FIFO in its place would hold the open until a writer came.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.ok()) return -1;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return file.Release();
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, size_t max_size) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.ok()) return Fail(error, std::strerror(errno));
  // A directory opens; reading it fails with EISDIR below. Pipes and devices
  // are read to their end.
  try {
    std::vector<uint8_t> content;
    struct stat st {};
    const std::string too_large = "larger than " + std::to_string(max_size) + " bytes";
    if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      if (static_cast<uint64_t>(st.st_size) > max_size) return Fail(error, too_large);
      content.reserve(static_cast<size_t>(st.st_size));
    }
    std::vector<uint8_t> step(kWholeFileStep);
    for (;;) {
      const ssize_t n = ReadFull(file.get(), step.data(), step.size());
      if (n < 0) return Fail(error, std::strerror(errno));
      // Catches what the size check above cannot: pipes, devices and a file that grew. content
      // never exceeds max_size, so the subtraction cannot wrap: with a limit of 100000 and 65536
      // held, 34464 more bytes fit.
      if (static_cast<size_t>(n) > max_size - content.size()) return Fail(error, too_large);
      content.insert(content.end(), step.begin(), step.begin() + n);
      if (static_cast<size_t>(n) < step.size()) break;
    }
    // The caller's vector changes only here, so a failure leaves it as it was.
    bytes->swap(content);
    return true;
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  } catch (const std::length_error&) {
    return Fail(error, "out of memory");
  }
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  // Close counts too, since some file systems report a failed write only then. O_TRUNC has already
  // emptied the old file when a write fails.
  if (!file.ok() || !WriteAll(file.get(), bytes.data(), bytes.size()) || !file.Close())
    return Fail(error, std::strerror(errno));
  return true;
}
