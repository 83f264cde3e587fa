#pragma once
// Reads a fuzz input as a sequence of fields; past its end every field reads
// as zero, so each input decodes to something.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - at_; }
  bool empty() const { return at_ == size_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Little16() { return Byte() | uint32_t{Byte()} << 8; }
  uint32_t Little32() { return Little16() | Little16() << 16; }
  uint64_t Little64() { return Little32() | uint64_t{Little32()} << 32; }
  // Up to count bytes, fewer at the end.
  std::vector<uint8_t> Take(size_t count) {
    const size_t n = std::min(count, remaining());
    std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + n);
    at_ += n;
    return bytes;
  }
  std::vector<uint8_t> Rest() { return Take(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
