#pragma once
// Persistent storage: one block of bytes and its 32-bit version per name.
//
// Each name is one file in the storage directory: a 24-byte head (magic,
// format, head size, version, size, CRC-32 of the bytes, CRC-32 of the head)
// followed by the bytes. A store replaces the file atomically (temporary file
// in the same directory, flushed, renamed over the old one, directory
// flushed), so a crash leaves the old block or the new one. Names that could
// leave the directory (empty, "/", "..") and names that start with "." (the
// temporary files' prefix) are refused. The last argument of the three calls
// is reserved and 0.
//
// Reading takes only a regular file under the name: a link is not followed,
// and a FIFO, a directory or a device there never blocks the caller. A
// missing file is nothing stored; anything else that cannot be read (no
// permission, a link, not a regular file) counts as stored but unreadable and
// leaves one local log line with the reason, "FileStorage. Can't open ..." or
// "FileStorage. Can't read ...". A size in a head is believed only when the
// file is exactly that long, so no damaged head makes a reader set memory
// aside for bytes that are not there.

#include <cstddef>
#include <cstdint>
#include <string>

struct FileStorageInfo {
  uint32_t present;  // nonzero: a file is stored under the name
  uint32_t size;     // bytes, as its head says (0 if the head is damaged, the
                     // file's length disagrees with it or the file is unreadable)
  uint32_t version;  // as its head says (0 in the same cases)
};

// Nonzero on success.
int StoreToFileStorage(uint32_t version, const char* name, const void* data, uint32_t size,
                       int reserved);
// Always fills info: all zero when nothing is stored. Nonzero when present
// (readable or not).
int GetFileStorageInfo(const char* name, FileStorageInfo* info, int reserved);
// Copies the stored bytes when the file passes every check and holds exactly
// this version and size; nonzero on success, zero otherwise (the buffer is
// then left as it was).
int ReadFromFileStorage(uint32_t version, const char* name, void* buffer, uint32_t size,
                        int reserved);

// The same in another directory (tests, tools). Store creates the directory.
int StoreToFileStorageIn(const std::string& directory, uint32_t version, const char* name,
                         const void* data, uint32_t size);
int GetFileStorageInfoIn(const std::string& directory, const char* name, FileStorageInfo* info);
int ReadFromFileStorageIn(const std::string& directory, uint32_t version, const char* name,
                          void* buffer, uint32_t size);

// Whether the name is allowed: inside the directory and not a temporary file's.
bool IsValidStorageName(const char* name);

// The head at the start of every storage file, as the tools read it.
constexpr size_t kStorageHeadSize = 24;
struct StorageHead {
  uint32_t version;
  uint32_t size;      // bytes after the head
  uint32_t checksum;  // CRC-32 of those bytes
};
// Parses kStorageHeadSize bytes; false (head untouched) when they are not a
// head of this format: magic, format, head size or head checksum wrong.
bool ParseStorageHead(const uint8_t* bytes, StorageHead* head);

// The file that holds a name in a directory.
std::string StorageFilePath(const std::string& directory, const char* name);
