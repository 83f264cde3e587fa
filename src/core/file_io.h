#pragma once
// Reads and writes that go on until the whole size is moved: a signal
// (EINTR) or a short transfer never ends one early. The storage, the
// partition writer, the firmware header and the tools share them.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Writes all size bytes at the descriptor's position; false on an error or a
// write that makes no progress.
bool WriteAll(int fd, const void* data, size_t size);

// Reads at the descriptor's position until size bytes or the end of the
// file: the count read (less than size only at the end), or -1 on an error.
ssize_t ReadFull(int fd, void* buffer, size_t size);

// The same at offset; the descriptor's position does not move.
ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset);

// The first size bytes of a partition (OpenMedium); false when it cannot be
// read or is shorter.
bool ReadFileStart(const char* path, void* buffer, size_t size);

// Opens an existing partition with flags (O_RDONLY, O_WRONLY, ...; never
// creating it) without blocking and close-on-exec; -1 with errno set when it
// cannot be opened or is not a block device, a character device or a regular
// file (ENODEV): a FIFO or socket in place of a partition would block every
// open, read and write on it for ever. The descriptor stays non-blocking.
int OpenMedium(const char* path, int flags);

// Opens an existing regular file read-only (close-on-exec, without waiting
// on a FIFO); -1 for anything else: missing, unreadable, a directory, a
// device, a FIFO.
int OpenRegularFile(const std::string& path);

// A stdio stream, closed when it goes.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The whole content of a file, for the tools' inputs. On failure *error holds
// the reason ("Is a directory", "No such file or directory", "out of memory")
// and *bytes is left as it was. A file longer than max_size is refused
// before it is read (or, a pipe, once it has gone past it).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   size_t max_size = SIZE_MAX);

// Creates or truncates the file and writes the bytes; on failure *error holds
// the reason.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
