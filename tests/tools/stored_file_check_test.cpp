// The tools' check of a storage file, on files the storage wrote and then
// damaged the way a disk or a hand edit would.
#include "toolkit/stored_file_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file_storage.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

// A row here stores a fresh record with StoreToFileStorageIn, passes the file's bytes to its
// damage function, writes them back and compares the four flags of CheckStoredFile with the
// expected ones. The flags depend on each other in order: a bad head leaves length and checksum
// false as well, and a wrong length comes with a failed checksum. A second test covers paths that
// name no regular file.
struct CheckCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  bool storage_magic, head_valid, length_matches, checksum_matches;
};

TEST(CheckStoredFile, ReportsEachCheck) {
  const std::vector<uint8_t> record(100, 0x5A);
  const CheckCase cases[] = {
      {"intact", [](auto&) {}, true, true, true, true},
      {"a data byte flipped", [](auto& f) { f[50] ^= 0xFF; }, true, true, true, false},
      {"truncated by one byte", [](auto& f) { f.pop_back(); }, true, true, false, false},
      {"a byte appended", [](auto& f) { f.push_back(0); }, true, true, false, false},
      {"the version in the head changed", [](auto& f) { f[8] ^= 0x01; }, true, false, false, false},
      {"cut inside the head", [](auto& f) { f.resize(kStorageHeadSize - 1); }, true, false, false, false},
      {"the magic damaged", [](auto& f) { f[0] ^= 0x01; }, false, false, false, false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps the damage of one row out of the next.
    TempDir dir;
    ASSERT_NE(0, StoreToFileStorageIn(dir.path(), 0x10241122, "record.cfg", record.data(),
                                      static_cast<uint32_t>(record.size())));
    const std::string path = dir.File("record.cfg");
    std::vector<uint8_t> file = ReadBytes(path);
    c.damage(file);
    WriteBytes(path, file);

    const StoredFileCheck check = CheckStoredFile(path);
    EXPECT_TRUE(check.exists);
    EXPECT_EQ(c.storage_magic, check.storage_magic);
    EXPECT_EQ(c.head_valid, check.head_valid);
    EXPECT_EQ(c.length_matches, check.length_matches);
    EXPECT_EQ(c.checksum_matches, check.checksum_matches);
    // Version and size are compared only under a valid head. The row with an appended byte still
    // expects 100, so the size is the one the head states, not the length of the file.
    if (c.head_valid) {
      EXPECT_EQ(0x10241122u, check.version);
      EXPECT_EQ(100u, check.size);
    }
  }
}

TEST(CheckStoredFile, OnlyARegularFileExists) {
  TempDir dir;
  ASSERT_EQ(0, ::mkdir(dir.File("folder").c_str(), 0700));
  // /dev/null can be opened and read, so it shows that being readable is not enough to count as
  // existing.
  for (const std::string& path : {dir.File("missing"), dir.File("folder"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const StoredFileCheck check = CheckStoredFile(path);
    EXPECT_FALSE(check.exists);
    EXPECT_FALSE(check.head_valid);
  }
}

}  // namespace
