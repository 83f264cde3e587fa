#pragma once
// A directory of this process's own for the files a target works on, made at
// the first call and removed when the process exits. On a RAM file system
// when there is one (the partition writer makes every block durable), and
// named after the process, so that parallel runs never share one.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline const std::string& FuzzScratchDir();

// Never destroyed, so that the removal at exit can still name it.
inline const std::string* MakeFuzzScratchDir() {
  struct stat st {};
  const std::string parent =
      ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = parent + "/updater-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();  // nothing could be fuzzed
  const std::string* dir = new std::string(pattern);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(FuzzScratchDir(), ignored);
  });
  return dir;
}

inline const std::string& FuzzScratchDir() {
  static const std::string* const dir = MakeFuzzScratchDir();
  return *dir;
}

inline std::string FuzzScratchFile(const std::string& name) { return FuzzScratchDir() + "/" + name; }

// Replaces the file with exactly these bytes; false when that fails.
inline bool WriteFuzzFile(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out.flush());
}
inline bool WriteFuzzFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteFuzzFile(path, bytes.data(), bytes.size());
}
