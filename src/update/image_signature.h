#pragma once
// Signed images: the last block of a signed image is a signature block, and
// its signature covers the SHA-256 digest of the whole partition as the
// CRC-64 covers it (header bytes 32..47 taken as 0xFF), with the block's
// checksum adjustment and signature fields taken as zeros. Appending,
// truncating or changing any other byte of the partition breaks it.
//
// The signature block, 65536 bytes, integers little-endian; format 1:
//
//   offset  size  field
//        0     8  magic "FWSIGBLK"
//        8     4  format version, 1
//       12     8  key id: the first 8 bytes of SHA-256 over the signer's
//                 raw 32-byte Ed25519 public key
//       20     8  checksum adjustment: lets the image keep a chosen CRC-64
//                 (a known release's) after signing; not signed
//       28    64  Ed25519 signature of the 32-byte digest
//       92     -  0xFF to the end of the block (signed)

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ed25519_key.h"
#include "platform/sha256.h"

inline constexpr uint8_t kSignatureMagic[8] = {'F', 'W', 'S', 'I', 'G', 'B', 'L', 'K'};
inline constexpr uint32_t kSignatureFormatVersion = 1;
inline constexpr size_t kKeyIdSize = 8;
using KeyId = std::array<uint8_t, kKeyIdSize>;

// The head of a signature block, byte for byte.
struct SignatureBlockHead {
  uint8_t magic[8];
  uint8_t format_version[4];
  KeyId key_id;
  uint8_t checksum_adjustment[8];
  Ed25519Signature signature;
};
inline constexpr size_t kSignatureHeadSize = 92;
static_assert(sizeof(SignatureBlockHead) == kSignatureHeadSize, "the head is 92 bytes");
static_assert(offsetof(SignatureBlockHead, format_version) == 8, "signature block layout");
static_assert(offsetof(SignatureBlockHead, key_id) == 12, "signature block layout");
static_assert(offsetof(SignatureBlockHead, checksum_adjustment) == 20, "signature block layout");
static_assert(offsetof(SignatureBlockHead, signature) == 28, "signature block layout");
// The bytes the digest takes as zeros: adjustment and signature, one run.
inline constexpr size_t kUnsignedFieldsOffset = offsetof(SignatureBlockHead, checksum_adjustment);
inline constexpr size_t kUnsignedFieldsEnd = kSignatureHeadSize;

// A head of this format: the magic and format version 1.
bool IsSignatureBlockHead(const SignatureBlockHead& head);

// The key id of a public key; false when the library fails.
bool KeyIdOf(const Ed25519PublicKey& key, KeyId* id);
// The key id as 16 lower-case hexadecimal digits, for the log.
std::string KeyIdText(const KeyId& id);

// The digest as verification reads the partition: pieces fed in partition
// order from offset 0 (block 0 with its checksum area already 0xFF), in any
// sizes. It keeps the head of the signature block as the pieces carry it.
class PartitionDigest {
 public:
  // signature_block_offset: where the image's last block begins.
  explicit PartitionDigest(uint64_t signature_block_offset);

  void Update(const uint8_t* data, size_t size);
  // Ends the digest; false when the library failed at any step.
  bool Finish();

  // After Finish: the digest, and the head as read (zeros where the
  // partition ended before it).
  const Sha256Digest& digest() const { return digest_; }
  const SignatureBlockHead& head() const { return head_; }

 private:
  void Hash(const uint8_t* data, size_t size);

  Sha256 sha_;
  bool ok_ = true;
  uint64_t offset_ = 0;
  uint64_t head_offset_;
  SignatureBlockHead head_{};
  Sha256Digest digest_{};
};

// What the service makes of a signature.
enum class SignatureVerdict { kVerified, kNoSignature, kUnknownKeyId, kDoesNotVerify };

// Feeds a whole image (whole blocks, its last block the signature block) as
// the device reads a partition that holds just it, and finishes the digest:
// what a signer signs. False for an image of no whole blocks or when the
// library fails.
bool DigestImage(const uint8_t* image, size_t size, PartitionDigest* digest);
