#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "update/firmware_header.h"

namespace {

// Writes a file of the temporary folder and returns its path.
std::string Put(const TempDir& dir, const std::string& name, const std::string& content) {
  const std::string path = dir.File(name);
  WriteText(path, content);
  return path;
}

struct CmdlineCase {
  const char* name;
  std::string line;
  const char* key;
  size_t size;
  bool found;
  const char* value;
};

const std::string kLine = "console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock5 quiet\n";

TEST(ReadKernelCmdlineValue, Cases) {
  const CmdlineCase cases[] = {
      {"header", kLine, "header=", 256, true, "/dev/mtdblock2"},
      {"fallback", kLine, "fallback=", 256, true, "/dev/mtdblock5"},
      {"last parameter is not found", "console=ttyS0 fallback=/dev/mtdblock5\n", "fallback=", 256, false, ""},
      {"last parameter without line feed", "fallback=/dev/mtdblock5", "fallback=", 256, false, ""},
      {"first occurrence, inside a longer name", "xheader=/a header=/b ", "header=", 256, true, "/a"},
      {"missing key", kLine, "root=", 256, false, ""},
      {"value of exactly size - 1", kLine, "header=", 15, true, "/dev/mtdblock2"},
      {"value one longer than size - 1", kLine, "header=", 14, false, ""},
      {"empty value", "header= quiet\n", "header=", 256, true, ""},
      {"only the first line", "quiet\nheader=/x \n", "header=", 256, false, ""},
      {"line cut at 2047 characters", std::string(2040, 'a') + " header=/x \n", "header=", 256, false, ""},
      {"within 2047 characters", std::string(2030, 'a') + " header=/x \n", "header=", 256, true, "/x"},
  };
  TempDir dir;
  for (const CmdlineCase& c : cases) {
    const std::string path = Put(dir, "cmdline", c.line);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "untouched");
    EXPECT_EQ(ReadKernelCmdlineValueFrom(path.c_str(), c.key, buffer, c.size), c.found) << c.name;
    EXPECT_STREQ(buffer, c.found ? c.value : "untouched") << c.name;
  }
  char buffer[16];
  EXPECT_FALSE(ReadKernelCmdlineValueFrom((dir.path() + "/missing").c_str(), "header=", buffer, sizeof buffer));
}

TEST(FirmwareHeader, NewImageChecks) {
  struct Case {
    const char* name;
    uint32_t magic, first_size, second_size;
    bool accepted;
  } cases[] = {
      {"bounds", kFirmwareMagic, 65536, 134217728, true},
      {"bounds swapped", kFirmwareMagic, 134217728, 65536, true},
      {"wrong magic", 0xa694f08f, 65536, 65536, false},
      {"first size too small", kFirmwareMagic, 65535, 65536, false},
      {"first size too large", kFirmwareMagic, 134217729, 65536, false},
      {"second size too small", kFirmwareMagic, 65536, 65535, false},
      {"second size too large", kFirmwareMagic, 65536, 134217729, false},
  };
  for (const Case& c : cases) {
    FirmwareHeader header{};
    header.magic = c.magic;
    header.first_size = c.first_size;
    header.second_size = c.second_size;
    EXPECT_EQ(IsAcceptableNewImageHeader(header), c.accepted) << c.name;
  }
}

TEST(FirmwareHeader, FieldsSitAtTheirOffsets) {
  uint8_t bytes[kFirmwareHeaderSize] = {};
  const auto put = [&](size_t offset, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, kFirmwareMagic);
  put(32, 0x89ABCDEF);
  put(36, 0x01234567);
  put(40, 77);
  put(48, 0x10241122);
  put(100, 0x20240524);
  put(112, 9);
  const FirmwareHeader header = FirmwareHeaderFromBytes(bytes);
  EXPECT_EQ(header.magic, kFirmwareMagic);
  EXPECT_EQ(header.ImageChecksum(), 0x0123456789ABCDEFull);
  EXPECT_EQ(header.boot_sequence, 77u);
  EXPECT_EQ(header.settings, 0x10241122u);
  EXPECT_EQ(header.caller_alias_settings, 0x20240524u);
  EXPECT_EQ(header.further_kind3, 9u);
}

TEST(FirmwareHeader, VersionText) {
  FirmwareHeader header{};
  header.version_major = 1, header.version_minor = 0, header.version_patch = 3;
  EXPECT_STREQ(VersionText(header).c_str(), "1.00.3");
  header.version_major = 2, header.version_minor = 5, header.version_patch = 17;
  EXPECT_STREQ(VersionText(header).c_str(), "2.05.17");
  header.version_minor = 123;
  EXPECT_STREQ(VersionText(header).c_str(), "2.123.17");
}

TEST(ReadCurrentFirmwareHeader, ReadsTheNamedPartition) {
  TempDir dir;
  std::string block(65536, '\0');
  block[12] = 1;   // major
  block[20] = 3;   // patch
  block[40] = 42;  // boot sequence
  const std::string good = Put(dir, "header", block);
  const std::string short_one = Put(dir, "short", block.substr(0, 4096));

  FirmwareHeader header{};
  ASSERT_TRUE(ReadCurrentFirmwareHeaderFrom(Put(dir, "cmdline", "header=" + good + " quiet\n").c_str(), &header));
  EXPECT_STREQ(VersionText(header).c_str(), "1.00.3");
  EXPECT_EQ(header.boot_sequence, 42u);
  EXPECT_STREQ(CurrentVersionText(Put(dir, "cmdline", "header=" + good + " quiet\n").c_str()).c_str(), "1.00.3");

  LogCapture log;
  EXPECT_FALSE(ReadCurrentFirmwareHeaderFrom(Put(dir, "cmdline", "header=" + short_one + " \n").c_str(), &header));
  EXPECT_FALSE(ReadCurrentFirmwareHeaderFrom(Put(dir, "cmdline", "header=/nonexistent/x \n").c_str(), &header));
  EXPECT_TRUE(log.Tagged().empty());
  EXPECT_FALSE(ReadCurrentFirmwareHeaderFrom(Put(dir, "cmdline", "header=" + good + "\n").c_str(), &header));
  EXPECT_EQ(log.Tagged(), std::vector<std::string>{"[E] FirmwareHeader. Can't find current header in cmdline!"});
  EXPECT_STREQ(CurrentVersionText(Put(dir, "cmdline", "header=" + short_one + " \n").c_str()).c_str(), "0.00.0");
  const std::string long_path = "/" + std::string(127, 'p');
  EXPECT_FALSE(ReadCurrentFirmwareHeaderFrom(Put(dir, "cmdline", "header=" + long_path + " \n").c_str(), &header));
  EXPECT_EQ(log.Tagged().size(), 1u);
}

}  // namespace
