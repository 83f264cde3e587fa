#include "toolkit/stored_file_check.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/crc.h"
#include "core/file_io.h"
#include "core/unique_fd.h"
#include "platform/file_storage.h"

namespace {

// The first bytes of every storage file; the tests pin them to what the
// storage writes. They tell a storage file with a damaged head from a raw
// record.
constexpr uint8_t kStorageMagic[4] = {'S', 'T', 'S', '1'};

}  // namespace

StoredFileCheck CheckStoredFile(const std::string& path) {
  StoredFileCheck check{};
  UniqueFd file(OpenRegularFile(path));
  if (!file.ok()) return check;
  check.exists = true;
  std::array<uint8_t, kStorageHeadSize> bytes{};
  StorageHead head{};
  const ssize_t head_read = ReadFull(file.get(), bytes.data(), bytes.size());
  check.storage_magic = head_read >= static_cast<ssize_t>(sizeof kStorageMagic) &&
                        std::memcmp(bytes.data(), kStorageMagic, sizeof kStorageMagic) == 0;
  if (head_read != static_cast<ssize_t>(bytes.size()) || !ParseStorageHead(bytes.data(), &head)) return check;
  check.head_valid = true;
  check.version = head.version;
  check.size = head.size;
  check.checksum = head.checksum;

  uint32_t crc = 0;
  uint64_t total = 0;
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    const ssize_t n = ReadFull(file.get(), chunk.data(), chunk.size());
    if (n < 0) return check;
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total <= check.size) crc = static_cast<uint32_t>(crc32(crc, chunk.data(), static_cast<uint32_t>(n)));
  }
  check.length_matches = total == check.size;
  check.checksum_matches = check.length_matches && crc == check.checksum;
  return check;
}
