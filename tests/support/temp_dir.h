/*
 * Gives a test its own directory for as long as the object lives, and lists a directory's entries.
 */
#pragma once
// A fresh directory under /tmp, removed with everything in it, and the
// names of a directory's entries.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/settings-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
    const char* made = ::mkdtemp(pattern);
    // An empty path marks failure, and the destructor then removes nothing.
    path_ = made ? made : "";
  }
  ~TempDir() {
    // With an error_code, remove_all reports failures there instead of throwing filesystem errors
    // from the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Not recursive, and in no particular order, so sort before comparing.
inline std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}
