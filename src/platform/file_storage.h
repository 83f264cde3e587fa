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

#include <cstddef>
#include <cstdint>
#include <string>

struct FileStorageInfo {
  uint32_t present;  // nonzero: a file is stored under the name
  uint32_t size;     // bytes, as its head says (0 if the head is damaged)
  uint32_t version;  // as its head says (0 if the head is damaged)
};

// Nonzero on success.
int StoreToFileStorage(uint32_t version, const char* name, const void* data, uint32_t size,
                       int reserved);
// Always fills info: all zero when nothing is stored. Nonzero when present.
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
