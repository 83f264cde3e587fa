// Persistent storage on real files in a temporary directory.
#include "platform/file_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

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

TEST_F(FileStorageTest, NothingStored) {
  FileStorageInfo info = Info();
  EXPECT_EQ(0u, info.present);
  EXPECT_EQ(0u, info.size);
  EXPECT_EQ(0u, info.version);
  std::vector<uint8_t> out(4);
  EXPECT_FALSE(Read(0, out));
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

struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  bool head_intact;  // info still shows the stored size and version
};

TEST_F(FileStorageTest, DamagedFilesReadAsFailedReads) {
  const std::vector<uint8_t> data = Pattern(64, 5);
  const std::vector<Damage> cases = {
      {"truncated by one byte", [](auto& f) { f.pop_back(); }, true},
      {"only the head", [](auto& f) { f.resize(24); }, true},
      {"a byte appended", [](auto& f) { f.push_back(0); }, true},
      {"a data byte flipped", [](auto& f) { f[40] ^= 0x01; }, true},
      {"the size in the head changed", [](auto& f) { f[12] ^= 0x01; }, false},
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

}  // namespace
