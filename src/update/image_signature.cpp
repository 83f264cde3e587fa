#include "update/image_signature.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/little_endian.h"
#include "update/firmware_header.h"
#include "update/updater.h"

bool IsSignatureBlockHead(const SignatureBlockHead& head) {
  return std::memcmp(head.magic, kSignatureMagic, sizeof kSignatureMagic) == 0 &&
         LoadLittle32(head.format_version) == kSignatureFormatVersion;
}

bool KeyIdOf(const Ed25519PublicKey& key, KeyId* id) {
  Sha256Digest digest;
  if (!Sha256Of(key.data(), key.size(), &digest)) return false;
  std::copy_n(digest.begin(), id->size(), id->begin());
  return true;
}

std::string KeyIdText(const KeyId& id) {
  char text[2 * kKeyIdSize + 1];
  for (size_t i = 0; i < id.size(); ++i) std::snprintf(text + 2 * i, 3, "%02x", id[i]);
  return std::string(text, 2 * kKeyIdSize);
}

PartitionDigest::PartitionDigest(uint64_t signature_block_offset) : head_offset_(signature_block_offset) {}

void PartitionDigest::Hash(const uint8_t* data, size_t size) { ok_ = sha_.Update(data, size) && ok_; }

void PartitionDigest::Update(const uint8_t* data, size_t size) {
  const uint64_t begin = offset_, end = offset_ + size;
  offset_ = end;
  // The head, as far as this piece carries it.
  const uint64_t head_begin = std::max(begin, head_offset_), head_end = std::min(end, head_offset_ + kSignatureHeadSize);
  if (head_begin < head_end)
    std::memcpy(reinterpret_cast<uint8_t*>(&head_) + (head_begin - head_offset_), data + (head_begin - begin),
                static_cast<size_t>(head_end - head_begin));
  // Hashed as it is but for the unsigned fields, which count as zeros.
  const uint64_t zeros_begin = std::clamp(head_offset_ + kUnsignedFieldsOffset, begin, end);
  const uint64_t zeros_end = std::clamp(head_offset_ + kUnsignedFieldsEnd, begin, end);
  static constexpr uint8_t kZeros[kUnsignedFieldsEnd - kUnsignedFieldsOffset] = {};
  Hash(data, static_cast<size_t>(zeros_begin - begin));
  Hash(kZeros, static_cast<size_t>(zeros_end - zeros_begin));
  Hash(data + (zeros_end - begin), static_cast<size_t>(end - zeros_end));
}

bool PartitionDigest::Finish() { return sha_.Final(&digest_) && ok_; }

bool DigestImage(const uint8_t* image, size_t size, PartitionDigest* digest) {
  if (size < kBlockSize || size % kBlockSize != 0) return false;
  uint8_t block0_head[kChecksumAreaOffset + kChecksumAreaSize];
  std::memcpy(block0_head, image, sizeof block0_head);
  std::memset(block0_head + kChecksumAreaOffset, 0xFF, kChecksumAreaSize);
  digest->Update(block0_head, sizeof block0_head);
  digest->Update(image + sizeof block0_head, size - sizeof block0_head);
  return digest->Finish();
}
