#pragma once
// What a storage file holds, for the tools' diagnostics: the head as read
// and whether the file as a whole passes its checks. The service itself only
// asks the storage for a record of one version and size.

#include <cstdint>
#include <string>

struct StoredFileCheck {
  bool exists;            // a regular file that can be read
  bool storage_magic;     // it starts as a storage file does, intact head or not
  bool head_valid;
  bool length_matches;    // the file is exactly head + size bytes
  bool checksum_matches;  // CRC-32 of the bytes agrees with the head
  uint32_t version;
  uint32_t size;
  uint32_t checksum;
};
StoredFileCheck CheckStoredFile(const std::string& path);
