#pragma once
// Whether the update service would take an image as it stands: the header
// checks of block 0, whole 64 KiB blocks (one chunk each), no block beyond
// the 227 of the fallback partition, and an image checksum that holds over
// the image (as it does over a partition that ends where the image ends).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ImageCheck {
  bool has_header;            // at least the 116 header bytes
  uint64_t computed_checksum;  // over the whole image, bytes 32..47 as 0xFF
  bool checksum_holds;
  std::vector<std::string> refusals;  // empty: the service takes the image
};
ImageCheck CheckImage(const uint8_t* image, size_t size);
