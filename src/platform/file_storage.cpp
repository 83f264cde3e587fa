#include "platform/file_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/crc.h"
#include "core/file_io.h"
#include "core/little_endian.h"
#include "core/local_log.h"
#include "core/unique_fd.h"
#include "device_paths.h"

namespace {

constexpr uint32_t kMagic = 0x31535453;  // "STS1" in the file
constexpr uint16_t kFormat = 1;
constexpr uint16_t kHeadSize = kStorageHeadSize;

// Head layout, little-endian.
constexpr size_t kMagicAt = 0;
constexpr size_t kFormatAt = 4;
constexpr size_t kHeadSizeAt = 6;
constexpr size_t kVersionAt = 8;
constexpr size_t kSizeAt = 12;
constexpr size_t kChecksumAt = 16;
constexpr size_t kHeadChecksumAt = 20;
static_assert(kHeadChecksumAt + 4 == kHeadSize, "the head checksum closes the head");

using Head = std::array<uint8_t, kHeadSize>;

bool MakeDirectories(const std::string& directory) {
  if (directory.empty()) return false;
  for (size_t at = 1; at <= directory.size(); ++at) {
    if (at != directory.size() && directory[at] != '/') continue;
    std::string part = directory.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SyncDirectory(const std::string& directory) {
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.ok() && ::fsync(dir.get()) == 0;
}

// The stored file of a name, opened for reading, with its real length.
struct StoredFile {
  enum class State { kOpen, kNothingStored, kUnreadable };
  State state = State::kNothingStored;
  UniqueFd fd;
  uint64_t length = 0;
};

// Only a regular file is read. O_NONBLOCK: a FIFO put in its place would
// otherwise hold the open until a writer comes, out of reach of a stop
// signal; O_NOFOLLOW: a link is not followed out of the directory. A missing
// file is nothing stored; anything else that cannot be read is told apart by
// a local line (this layer stands below LogMessage).
void OpenStoredFile(const std::string& directory, const char* name, StoredFile* stored) {
  const std::string path = StorageFilePath(directory, name);
  stored->state = StoredFile::State::kUnreadable;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() && errno == ENOENT) {
    stored->state = StoredFile::State::kNothingStored;
  } else if (!fd.ok()) {
    LocalLog(LOG_ERR, "[E] FileStorage. Can't open '%s': %m", path.c_str());
  } else if (::fstat(fd.get(), &st) != 0) {
    LocalLog(LOG_ERR, "[E] FileStorage. Can't read '%s': %m", path.c_str());
  } else if (!S_ISREG(st.st_mode)) {
    LocalLog(LOG_ERR, "[E] FileStorage. Can't read '%s': %s", path.c_str(),
           S_ISDIR(st.st_mode) ? "Is a directory" : "Not a regular file");
  } else {
    stored->state = StoredFile::State::kOpen;
    stored->fd.Reset(fd.Release());
    stored->length = static_cast<uint64_t>(st.st_size);
  }
}

// The head, when it parses and the file holds exactly the bytes it names:
// a size taken from a head is never trusted before it is held against the
// file's real length.
bool ReadHead(const StoredFile& stored, StorageHead* head) {
  Head bytes{};
  StorageHead parsed{};
  if (ReadFull(stored.fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      !ParseStorageHead(bytes.data(), &parsed) || stored.length != uint64_t{kHeadSize} + parsed.size) {
    return false;
  }
  *head = parsed;
  return true;
}

}  // namespace

bool ParseStorageHead(const uint8_t* bytes, StorageHead* head) {
  if (LoadLittle32(bytes + kMagicAt) != kMagic || LoadLittle16(bytes + kFormatAt) != kFormat ||
      LoadLittle16(bytes + kHeadSizeAt) != kHeadSize ||
      LoadLittle32(bytes + kHeadChecksumAt) != static_cast<uint32_t>(crc32(0, bytes, kHeadChecksumAt))) {
    return false;
  }
  *head = StorageHead{LoadLittle32(bytes + kVersionAt), LoadLittle32(bytes + kSizeAt),
                      LoadLittle32(bytes + kChecksumAt)};
  return true;
}

bool IsValidStorageName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strchr(name, '/') != nullptr || std::strstr(name, "..") != nullptr) return false;
  // A leading dot is kept for the temporary files of a store.
  return name[0] != '.' && std::strlen(name) <= 200;
}

std::string StorageFilePath(const std::string& directory, const char* name) {
  return directory + "/" + name;
}

int StoreToFileStorageIn(const std::string& directory, uint32_t version, const char* name,
                         const void* data, uint32_t size) {
  if (!IsValidStorageName(name) || (data == nullptr && size != 0)) return 0;
  if (!MakeDirectories(directory)) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);

  Head head{};
  StoreLittle32(head.data() + kMagicAt, kMagic);
  StoreLittle16(head.data() + kFormatAt, kFormat);
  StoreLittle16(head.data() + kHeadSizeAt, kHeadSize);
  StoreLittle32(head.data() + kVersionAt, version);
  StoreLittle32(head.data() + kSizeAt, size);
  StoreLittle32(head.data() + kChecksumAt, static_cast<uint32_t>(crc32(0, bytes, size)));
  StoreLittle32(head.data() + kHeadChecksumAt, static_cast<uint32_t>(crc32(0, head.data(), kHeadChecksumAt)));

  // Temporary names start with a dot, which no stored name may: a stray one
  // left by a crash is never read.
  std::string temp = directory + "/." + name + ".XXXXXX";
  std::vector<char> temp_path(temp.begin(), temp.end());
  temp_path.push_back('\0');
  UniqueFd file(::mkostemp(temp_path.data(), O_CLOEXEC));
  if (!file.ok()) return 0;
  bool written = WriteAll(file.get(), head.data(), head.size()) &&
                 WriteAll(file.get(), bytes, size) && ::fsync(file.get()) == 0;
  written = file.Close() && written;
  if (!written || ::rename(temp_path.data(), StorageFilePath(directory, name).c_str()) != 0) {
    ::unlink(temp_path.data());
    return 0;
  }
  return SyncDirectory(directory) ? 1 : 0;
}

int GetFileStorageInfoIn(const std::string& directory, const char* name, FileStorageInfo* info) {
  if (info == nullptr) return 0;
  *info = FileStorageInfo{0, 0, 0};
  if (!IsValidStorageName(name)) return 0;
  StoredFile stored;
  OpenStoredFile(directory, name, &stored);
  if (stored.state == StoredFile::State::kNothingStored) return 0;
  // Something is stored; an unreadable file, a damaged head or a length that
  // disagrees with the head reads as an empty block of version 0.
  info->present = 1;
  StorageHead head{};
  if (stored.state == StoredFile::State::kOpen && ReadHead(stored, &head)) {
    info->size = head.size;
    info->version = head.version;
  }
  return 1;
}

int ReadFromFileStorageIn(const std::string& directory, uint32_t version, const char* name,
                          void* buffer, uint32_t size) {
  if (!IsValidStorageName(name) || (buffer == nullptr && size != 0)) return 0;
  StoredFile stored;
  OpenStoredFile(directory, name, &stored);
  if (stored.state != StoredFile::State::kOpen) return 0;
  StorageHead head{};
  if (!ReadHead(stored, &head) || head.version != version || head.size != size) return 0;
  // Read aside first: a failed read leaves the caller's buffer as it was.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!bytes) return 0;
  uint8_t extra = 0;
  if (ReadFull(stored.fd.get(), bytes.get(), size) != static_cast<ssize_t>(size) ||
      ReadFull(stored.fd.get(), &extra, 1) != 0 || crc32(0, bytes.get(), size) != head.checksum) {
    return 0;
  }
  if (size != 0) std::memcpy(buffer, bytes.get(), size);
  return 1;
}

int StoreToFileStorage(uint32_t version, const char* name, const void* data, uint32_t size,
                       int /*reserved*/) {
  return StoreToFileStorageIn(device_paths::kStorageDir, version, name, data, size);
}

int GetFileStorageInfo(const char* name, FileStorageInfo* info, int /*reserved*/) {
  return GetFileStorageInfoIn(device_paths::kStorageDir, name, info);
}

int ReadFromFileStorage(uint32_t version, const char* name, void* buffer, uint32_t size,
                        int /*reserved*/) {
  return ReadFromFileStorageIn(device_paths::kStorageDir, version, name, buffer, size);
}
