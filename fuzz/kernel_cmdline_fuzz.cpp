// Arbitrary kernel command lines through the reader of their values and
// through the reader of the running firmware's header, on files in a
// directory of this process.
//
// Input: one byte of options (bits 0-2: the key; bits 3-5: the buffer size),
// two bytes that give the header partition's length in 2-byte steps (0 to
// 128 KiB), then the command line. Its first byte 0x01 stands for
// "header=<the header partition> ", so that the header reader can find its
// partition.
//
// What must hold: a value found fits the buffer with its zero byte, holds no
// space, and stands in the first line right after the first occurrence of
// the key and before a space; when nothing is found the buffer is untouched.
// The header reader succeeds exactly when the "header=" value names the
// partition and that holds at least 65536 bytes, and then gives its first
// 116 bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "fuzz_target.h"
#include "update/firmware_header.h"

namespace kernel_cmdline_fuzz {

const char* const kKeys[] = {"header=", "fallback=", "console=", "=", "", "quiet", "header", " "};
const size_t kBufferSizes[] = {1, 2, 8, 16, 127, 128, 256, 2048};

// The first line as fgets gives it to the reader: at most 2047 characters.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, std::min(text.find('\n'), text.size()));
  if (line.size() < text.size()) line += '\n';
  line = line.substr(0, std::min<size_t>(line.size(), 2047));
  return line.substr(0, std::min(line.find('\0'), line.size()));
}

void CheckValueReader(const std::string& path, const std::string& text, const char* key, size_t buffer_size) {
  std::vector<char> buffer(buffer_size, '\x7f');
  const bool found = ReadKernelCmdlineValueFrom(path.c_str(), key, buffer.data(), buffer.size());
  if (!found) {
    FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == '\x7f'; }));
    return;
  }
  const size_t length = strnlen(buffer.data(), buffer.size());
  FUZZ_CHECK(length < buffer.size());
  const std::string value(buffer.data(), length);
  FUZZ_CHECK(value.find(' ') == std::string::npos);
  const std::string line = FirstLine(text);
  const size_t key_at = line.find(key);
  FUZZ_CHECK(key_at != std::string::npos && key_at + std::strlen(key) <= line.size());
  if (key_at == std::string::npos || key_at + std::strlen(key) > line.size()) return;
  FUZZ_CHECK(line.compare(key_at + std::strlen(key), length + 1, value + " ") == 0);
}

}  // namespace kernel_cmdline_fuzz

FUZZ_TARGET(kernel_cmdline_fuzz) {
  using namespace kernel_cmdline_fuzz;
  static const std::string cmdline = FuzzScratchFile("cmdline");
  static const std::string partition = FuzzScratchFile("header");
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const size_t partition_size = size_t{in.Little16()} * 2;
  const std::vector<uint8_t> rest = in.Rest();
  std::string text(rest.begin(), rest.end());
  const size_t split = text.find('\x01');
  if (split != std::string::npos)
    text = text.substr(0, split) + "header=" + partition + " " + text.substr(split + 1);
  if (!WriteFuzzFile(cmdline, reinterpret_cast<const uint8_t*>(text.data()), text.size())) return 0;

  CheckValueReader(cmdline, text, kKeys[options & 0x07], kBufferSizes[(options >> 3) & 0x07]);
  CheckValueReader(cmdline, text, "header=", 128);

  // The header reader opens whatever the line names; it is run only where
  // that is the partition, or a path that names no file: never a device or
  // a FIFO of the machine.
  char value[128];
  const bool named = ReadKernelCmdlineValueFrom(cmdline.c_str(), "header=", value, sizeof value);
  struct stat st {};
  if (named && value != partition && ::stat(value, &st) == 0) return 0;
  std::vector<uint8_t> content(partition_size);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + options);
  if (!WriteFuzzFile(partition, content)) return 0;

  FirmwareHeader header{};
  std::memset(&header, 0x5a, sizeof header);
  const bool read = ReadCurrentFirmwareHeaderFrom(cmdline.c_str(), &header);
  const bool expected = named && value == partition && partition_size >= 65536;
  FUZZ_CHECK(read == expected);
  if (read) FUZZ_CHECK(std::memcmp(&header, content.data(), sizeof header) == 0);
  return 0;
}
