// Whole reads and writes on real files and sockets.
#include "core/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace {

// The product alone would repeat every 256 bytes; i / 256 shifts each block by one, so byte 0 is 0
// and byte 256 is 1.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
  return bytes;
}

// Around the 64 KiB steps in which a whole file is read.
TEST(WholeFile, WritesAndReadsBackEverySize) {
  TempDir dir;
  const std::string path = dir.File("data");
  // Sizes sit on, just below and just above one step; 200000 takes three full steps and 3392 bytes
  // more.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    SCOPED_TRACE(size);
    std::string error;
    ASSERT_TRUE(WriteWholeFile(path, Pattern(size), &error)) << error;
    // The old contents must be replaced, not appended to, and size 0 must leave the vector empty.
    std::vector<uint8_t> read{1, 2, 3};
    ASSERT_TRUE(ReadWholeFile(path, &read, &error)) << error;
    EXPECT_EQ(Pattern(size), read);
  }
  // A shorter write truncates what was there.
  ASSERT_TRUE(WriteWholeFile(path, {7}, nullptr));
  std::vector<uint8_t> read;
  // A null error pointer is allowed when the caller wants no reason.
  ASSERT_TRUE(ReadWholeFile(path, &read, nullptr));
  EXPECT_EQ(std::vector<uint8_t>{7}, read);
}

TEST(WholeFile, FailuresGiveTheReasonAndLeaveTheBytes) {
  TempDir dir;
  ASSERT_EQ(0, ::mkdir(dir.File("folder").c_str(), 0700));
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {dir.File("missing"), "No such file or directory"},
      {dir.File("folder"), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> bytes{1, 2, 3};
    std::string error;
    EXPECT_FALSE(ReadWholeFile(c.path, &bytes, &error));
    EXPECT_EQ(c.reason, error);
    // A failed read must not clear or partly fill the caller's vector.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), bytes);
  }
  std::string error;
  EXPECT_FALSE(WriteWholeFile(dir.File("folder"), {1}, &error));
  EXPECT_EQ("Is a directory", error);
  // Missing parent folders are not created. The same string is passed again, so the new reason has
  // to replace the old one.
  EXPECT_FALSE(WriteWholeFile(dir.File("no/such/folder"), {1}, &error));
  EXPECT_EQ("No such file or directory", error);
}

// Each read of a packet socket returns one packet: ReadFull gathers them
// until its size or the end.
TEST(ReadFull, GathersShortReadsUntilTheSizeOrTheEnd) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
  UniqueFd reader(pair[0]), writer(pair[1]);
  const std::vector<uint8_t> bytes = Pattern(10);
  const size_t packets[][2] = {{0, 3}, {3, 3}, {6, 3}, {9, 1}};  // offset, size
  for (const auto& packet : packets) ASSERT_TRUE(WriteAll(writer.get(), bytes.data() + packet[0], packet[1]));
  // Ends the stream after the queued packets; without it, the read that finds only one byte would
  // wait for more.
  ASSERT_EQ(0, ::shutdown(writer.get(), SHUT_WR));

  std::vector<uint8_t> read(8);
  // Two packets give 6 bytes, then 2 are asked of the third. The socket drops the rest of a packet
  // that is read short, so byte 8 is lost and the next read starts at byte 9.
  EXPECT_EQ(8, ReadFull(reader.get(), read.data(), 8)) << "a packet cut at the size";
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), read);
  EXPECT_EQ(1, ReadFull(reader.get(), read.data(), 8)) << "the last packet, then the end";
  EXPECT_EQ(bytes[9], read[0]);
  // The end is reported as 0, apart from the -1 of a failed read.
  EXPECT_EQ(0, ReadFull(reader.get(), read.data(), 8));
  EXPECT_EQ(-1, ReadFull(-1, read.data(), 8));
}

TEST(ReadAt, ReadsAtTheOffsetAndLeavesThePosition) {
  TempDir dir;
  const std::string path = dir.File("data");
  const std::vector<uint8_t> bytes = Pattern(100);
  ASSERT_TRUE(WriteWholeFile(path, bytes, nullptr));
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.ok());
  std::vector<uint8_t> read(50);
  EXPECT_EQ(50, ReadAt(file.get(), read.data(), 50, 10));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 60), read);
  // Only bytes 80 to 99 exist, so 20 of the 50 arrive and the short count is no error.
  EXPECT_EQ(20, ReadAt(file.get(), read.data(), 50, 80)) << "short at the end";
  // Seeking by 0 from the current position only reports it: both reads left it at the start.
  EXPECT_EQ(0, ::lseek(file.get(), 0, SEEK_CUR));

  std::vector<uint8_t> start(100);
  EXPECT_TRUE(ReadFileStart(path.c_str(), start.data(), 100));
  EXPECT_EQ(bytes, start);
  std::vector<uint8_t> more(101);
  // Unlike ReadAt, a short result counts as failure here: 101 bytes are asked of a file of 100.
  EXPECT_FALSE(ReadFileStart(path.c_str(), more.data(), 101)) << "shorter than asked";
  EXPECT_FALSE(ReadFileStart(dir.path().c_str(), start.data(), 1)) << "a directory";
  const std::string fifo = dir.File("fifo");
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileStart(fifo.c_str(), start.data(), 1)) << "a FIFO, refused instead of waited on";
  // A device reports no useful size, so success has to rest on the bytes read and not on the
  // file's length.
  EXPECT_TRUE(ReadFileStart("/dev/zero", start.data(), 100)) << "a character device";
}

}  // namespace
