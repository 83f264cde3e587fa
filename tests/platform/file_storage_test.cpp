// Persistent storage on real files in a temporary directory.
#include "platform/file_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/little_endian.h"
#include "settings/settings_record.h"
#include "settings/settings_storage.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kName = "record.cfg";

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

class FileStorageTest : public ::testing::Test {
 protected:
  FileStorageInfo Info(const char* name = kName) {
    FileStorageInfo info{7, 7, 7};
    GetFileStorageInfoIn(dir_.path(), name, &info);
    return info;
  }
  bool Read(uint32_t version, std::vector<uint8_t>& out, const char* name = kName) {
    return ReadFromFileStorageIn(dir_.path(), version, name, out.data(),
                                 static_cast<uint32_t>(out.size())) != 0;
  }
  bool Store(uint32_t version, const std::vector<uint8_t>& data, const char* name = kName) {
    return StoreToFileStorageIn(dir_.path(), version, name, data.data(),
                                static_cast<uint32_t>(data.size())) != 0;
  }

  TempDir dir_;
};

TEST_F(FileStorageTest, StoredBlockReadsBackWithItsVersionAndSize) {
  const std::vector<uint8_t> data = Pattern(1000, 3);
  ASSERT_TRUE(Store(0x10241122, data));
  FileStorageInfo info = Info();
  EXPECT_EQ(1u, info.present);
  EXPECT_EQ(1000u, info.size);
  EXPECT_EQ(0x10241122u, info.version);
  std::vector<uint8_t> out(1000);
  ASSERT_TRUE(Read(0x10241122, out));
  EXPECT_EQ(data, out);
  // Only the owner may read the record; no temporary file is left behind.
  struct stat st {};
  ASSERT_EQ(0, ::stat(dir_.File(kName).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(std::vector<std::string>{kName}, FilesIn(dir_.path()));
}

TEST_F(FileStorageTest, StoreReplacesTheOldBlock) {
  ASSERT_TRUE(Store(1, Pattern(500, 1)));
  ASSERT_TRUE(Store(2, Pattern(300, 2)));
  EXPECT_EQ(2u, Info().version);
  std::vector<uint8_t> out(300);
  ASSERT_TRUE(Read(2, out));
  EXPECT_EQ(Pattern(300, 2), out);
}

// The local log as its copy on standard error (LOG_PERROR) shows it: the
// storage logs below the log call, straight to the system log.
class LocalLogCapture {
 public:
  LocalLogCapture() : file_(dir_.File("stderr")) {
    openlog("file_storage_test", LOG_PERROR, LOG_USER);
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~LocalLogCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    openlog(nullptr, 0, LOG_USER);  // LOG_PERROR off again for the rest of the run
    closelog();
  }
  LocalLogCapture(const LocalLogCapture&) = delete;
  LocalLogCapture& operator=(const LocalLogCapture&) = delete;

  std::string Text() const { return ReadText(file_); }

 private:
  TempDir dir_;
  std::string file_;
  int saved_ = -1;
};

TEST_F(FileStorageTest, NothingStored) {
  LocalLogCapture log;
  FileStorageInfo info = Info();
  EXPECT_EQ(0u, info.present);
  EXPECT_EQ(0u, info.size);
  EXPECT_EQ(0u, info.version);
  std::vector<uint8_t> out(4);
  EXPECT_FALSE(Read(0, out));
  EXPECT_EQ(log.Text().find("FileStorage"), std::string::npos) << "a missing file is no error";
}

TEST_F(FileStorageTest, StoreCreatesAMissingDirectory) {
  std::string nested = dir_.File("a/b");
  std::vector<uint8_t> data = Pattern(8, 1);
  ASSERT_NE(0, StoreToFileStorageIn(nested, 5, kName, data.data(), 8));
  FileStorageInfo info{};
  GetFileStorageInfoIn(nested, kName, &info);
  EXPECT_EQ(1u, info.present);
}

TEST_F(FileStorageTest, NamesThatLeaveTheDirectoryAreRefused) {
  // A file beside the storage directory that "../" would reach.
  const std::string inner = dir_.File("store");
  const std::vector<uint8_t> data = Pattern(16, 9);
  ASSERT_NE(0, StoreToFileStorageIn(dir_.path(), 1, "victim", data.data(), 16));
  for (const char* name : {"", ".", "..", "../victim", "a/b", "/etc/passwd", "x..y", ".hidden"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0, StoreToFileStorageIn(inner, 1, name, data.data(), 16));
    FileStorageInfo info{7, 7, 7};
    EXPECT_EQ(0, GetFileStorageInfoIn(inner, name, &info));
    EXPECT_EQ(0u, info.present);
    std::vector<uint8_t> out(16);
    EXPECT_EQ(0, ReadFromFileStorageIn(inner, 1, name, out.data(), 16));
  }
  EXPECT_EQ(0, GetFileStorageInfoIn(inner, "x", nullptr));
  EXPECT_EQ(std::vector<std::string>{"victim"}, FilesIn(dir_.path()));
}

// Where the head keeps its size, and its own checksum over the bytes before it.
constexpr size_t kHeadSizeAt = 12;
constexpr size_t kHeadChecksumAt = 20;

void Reseal(std::vector<uint8_t>& file) {
  StoreLittle32(file.data() + kHeadChecksumAt, static_cast<uint32_t>(crc32(0, file.data(), kHeadChecksumAt)));
}

struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  bool head_intact;  // info still shows the stored size and version
};

TEST_F(FileStorageTest, DamagedFilesReadAsFailedReads) {
  const std::vector<uint8_t> data = Pattern(64, 5);
  const std::vector<Damage> cases = {
      // A length that disagrees with the head leaves its size unbelieved.
      {"truncated by one byte", [](auto& f) { f.pop_back(); }, false},
      {"only the head", [](auto& f) { f.resize(24); }, false},
      {"a byte appended", [](auto& f) { f.push_back(0); }, false},
      {"a data byte flipped", [](auto& f) { f[40] ^= 0x01; }, true},
      {"the size in the head changed", [](auto& f) { f[12] ^= 0x01; }, false},
      {"the head resealed over a changed size", [](auto& f) { f[12] ^= 0x01, Reseal(f); }, false},
      {"the magic changed", [](auto& f) { f[0] ^= 0x20; }, false},
      {"cut inside the head", [](auto& f) { f.resize(10); }, false},
      {"empty file", [](auto& f) { f.clear(); }, false},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Store(0x4167, data));
    std::vector<uint8_t> file = ReadBytes(dir_.File(kName));
    c.apply(file);
    WriteBytes(dir_.File(kName), file);

    FileStorageInfo info = Info();
    EXPECT_EQ(1u, info.present);
    EXPECT_EQ(c.head_intact ? 64u : 0u, info.size);
    EXPECT_EQ(c.head_intact ? 0x4167u : 0u, info.version);
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_FALSE(Read(0x4167, out));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), out) << "a failed read changed the buffer";
  }
}

TEST_F(FileStorageTest, ReadAsksForTheStoredVersionAndSize) {
  ASSERT_TRUE(Store(0x4167, Pattern(64, 5)));
  std::vector<uint8_t> out(64);
  EXPECT_FALSE(Read(0x4168, out));
  std::vector<uint8_t> shorter(63);
  EXPECT_FALSE(Read(0x4167, shorter));
  EXPECT_TRUE(Read(0x4167, out));
}

TEST_F(FileStorageTest, EmptyBlockIsAValidStore) {
  ASSERT_NE(0, StoreToFileStorageIn(dir_.path(), 0x4167, kName, nullptr, 0));
  FileStorageInfo info = Info();
  EXPECT_EQ(1u, info.present);
  EXPECT_EQ(0u, info.size);
  EXPECT_EQ(0x4167u, info.version);
  EXPECT_NE(0, ReadFromFileStorageIn(dir_.path(), 0x4167, kName, nullptr, 0));
}

// A crash between writing the temporary file and renaming it leaves that file
// behind: the old block stays what is read, and later stores still work.
TEST_F(FileStorageTest, StrayTemporaryFileFromACrashIsNeverRead) {
  ASSERT_TRUE(Store(1, Pattern(32, 1)));
  const std::vector<uint8_t> old_file = ReadBytes(dir_.File(kName));
  // What the interrupted store had written: a complete file of a newer block.
  ASSERT_TRUE(Store(2, Pattern(48, 2)));
  const std::vector<uint8_t> new_file = ReadBytes(dir_.File(kName));
  WriteBytes(dir_.File(kName), old_file);
  const std::string stray = dir_.File(std::string(".") + kName + ".Ab12Cd");
  WriteBytes(stray, new_file);

  EXPECT_EQ(1u, Info().version);
  std::vector<uint8_t> out(32);
  ASSERT_TRUE(Read(1, out));
  EXPECT_EQ(Pattern(32, 1), out);

  ASSERT_TRUE(Store(3, Pattern(16, 3)));
  EXPECT_EQ(3u, Info().version);
  EXPECT_EQ(new_file, ReadBytes(stray));
}

// Something under the name that is not a readable regular file: it never
// blocks the reader, reads as a failed read (stored, but nothing usable: the
// name is taken, unlike a missing file), leaves one local line with the
// reason, and the settings record is rebuilt from the initial defaults.
struct Unreadable {
  const char* name;
  std::function<void(const TempDir&, const std::string& file)> make;
  const char* step;    // "open" or "read"
  const char* reason;  // the errno text, or what the file is
  bool needs_non_root;  // permission bits, which root passes
};

TEST_F(FileStorageTest, UnreadableFilesAreToldApartFromNothingStored) {
  const std::vector<Unreadable> cases = {
      {"a FIFO", [](const TempDir&, const std::string& file) { ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600)); },
       "read", "Not a regular file", false},
      {"a symbolic link to a stored record",
       [](const TempDir& dir, const std::string& file) {
         const std::vector<uint8_t> record = Pattern(64, 1);
         ASSERT_NE(0, StoreToFileStorageIn(dir.File("elsewhere"), 1, settings::kSettingsStorageName, record.data(), 64));
         ASSERT_EQ(0, ::symlink(StorageFilePath(dir.File("elsewhere"), settings::kSettingsStorageName).c_str(),
                                file.c_str()));
       },
       "open", "Too many levels of symbolic links", false},
      {"a directory", [](const TempDir&, const std::string& file) { ASSERT_EQ(0, ::mkdir(file.c_str(), 0700)); },
       "read", "Is a directory", false},
      {"a storage directory without permissions",
       [](const TempDir& dir, const std::string&) { ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0)); },
       "open", "Permission denied", true},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_non_root && ::geteuid() == 0) {
      std::printf("skipped \"%s\": root passes permission bits\n", c.name);
      continue;
    }
    TempDir dir;
    const std::string file = StorageFilePath(dir.path(), settings::kSettingsStorageName);
    c.make(dir, file);
    LocalLogCapture log;

    // A blocked open would hang here: it is run aside, and a writer frees it.
    auto reads = std::async(std::launch::async, [&] {
      FileStorageInfo info{7, 7, 7};
      const int present = GetFileStorageInfoIn(dir.path(), settings::kSettingsStorageName, &info);
      std::vector<uint8_t> out(64, 0xEE);
      const int read = ReadFromFileStorageIn(dir.path(), 1, settings::kSettingsStorageName, out.data(), 64);
      SettingsStorage storage(true, dir.path());
      const settings::MigrationResult loaded = storage.Load();
      EXPECT_EQ(1, present);
      EXPECT_EQ(1u, info.present);
      EXPECT_EQ(0u, info.size);
      EXPECT_EQ(0u, info.version);
      EXPECT_EQ(0, read);
      EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), out);
      EXPECT_EQ(settings::MigrationResult::kConverted, loaded);
    });
    if (reads.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the storage blocked on " << c.name;
      // Each open waits for a writer, and each writer frees one.
      while (reads.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
    }
    ::chmod(dir.path().c_str(), 0700);  // so that the directory can go

    const std::string line = std::string("[E] FileStorage. Can't ") + c.step + " '" + file + "': " + c.reason;
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
  }
}

// A head that claims nearly 4 GiB over a short file: nothing of that size is
// set aside on any path, and the load goes on at once to rebuild the record.
TEST_F(FileStorageTest, HeadClaimingFourGibibytesOverAShortFile) {
  const std::vector<uint8_t> record(settings::kSettingsRecordSize, 0x11);
  ASSERT_NE(0, StoreToFileStorageIn(dir_.path(), settings::kSettingsRecordVersion, settings::kSettingsStorageName,
                                    record.data(), settings::kSettingsRecordSize));
  const std::string file = StorageFilePath(dir_.path(), settings::kSettingsStorageName);
  std::vector<uint8_t> bytes = ReadBytes(file);
  StoreLittle32(bytes.data() + kHeadSizeAt, 0xFFFFFFF0u);
  Reseal(bytes);
  WriteBytes(file, bytes);

  const auto start = std::chrono::steady_clock::now();
  FileStorageInfo info{7, 7, 7};
  EXPECT_EQ(1, GetFileStorageInfoIn(dir_.path(), settings::kSettingsStorageName, &info));
  EXPECT_EQ(1u, info.present);
  EXPECT_EQ(0u, info.size);
  EXPECT_EQ(0u, info.version);
  // The size asked for is the head's: only the file's length refuses it.
  uint8_t untouched[16] = {};
  EXPECT_EQ(0, ReadFromFileStorageIn(dir_.path(), settings::kSettingsRecordVersion, settings::kSettingsStorageName,
                                     untouched, 0xFFFFFFF0u));
  SettingsStorage storage(true, dir_.path());
  EXPECT_EQ(settings::MigrationResult::kConverted, storage.Load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(bytes, ReadBytes(file)) << "read-only: the file stays as it was";
}

}  // namespace
