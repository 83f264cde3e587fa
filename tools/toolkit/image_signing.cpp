#include "toolkit/image_signing.h"

#include <cstring>

#include "core/file_io.h"
#include "core/little_endian.h"
#include "platform/ed25519_signer.h"
#include "toolkit/firmware_image.h"
#include "update/firmware_header.h"
#include "update/updater.h"

namespace {

constexpr size_t kMaxKeyFileSize = 65536;

bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

SignatureBlockHead HeadOf(const uint8_t* block) {
  SignatureBlockHead head;
  std::memcpy(&head, block, sizeof head);
  return head;
}

}  // namespace

bool SignImage(std::vector<uint8_t>* image, const std::string& key_path, std::string* error) {
  if (image->size() < kBlockSize || image->size() % kBlockSize != 0)
    return Fail(error, "not an image of whole 64 KiB blocks");
  const uint64_t checksum = FirmwareHeaderFromBytes(image->data()).ImageChecksum();
  if (ImageChecksumOf(image->data(), image->size()) != checksum) return Fail(error, "the image checksum does not hold");

  std::vector<uint8_t> key_bytes;
  if (!ReadWholeFile(key_path, &key_bytes, error, kMaxKeyFileSize)) return false;
  const std::string private_pem(key_bytes.begin(), key_bytes.end());
  Ed25519PublicKey public_key{};
  SignatureBlockHead head{};
  if (!Ed25519PublicKeyOfPrivate(private_pem, &public_key) || !KeyIdOf(public_key, &head.key_id))
    return Fail(error, "no Ed25519 private key in PEM in '" + key_path + "'");

  std::vector<uint8_t> signed_image = *image;
  const bool resign = signed_image.size() > kBlockSize &&
                      IsSignatureBlockHead(HeadOf(signed_image.data() + signed_image.size() - kBlockSize));
  if (!resign) signed_image.resize(signed_image.size() + kBlockSize);
  if (signed_image.size() > kPartitionSizeLimit)
    return Fail(error, "no room for the signature block: the partition holds " + std::to_string(kPartitionBlocks) +
                           " blocks");
  const size_t block = signed_image.size() - kBlockSize;
  std::memset(signed_image.data() + block, 0xFF, kBlockSize);
  std::memcpy(head.magic, kSignatureMagic, sizeof head.magic);
  StoreLittle32(head.format_version, kSignatureFormatVersion);
  std::memcpy(signed_image.data() + block, &head, sizeof head);

  PartitionDigest digest(block);
  Ed25519PublicKey signer{};
  if (!DigestImage(signed_image.data(), signed_image.size(), &digest) ||
      !Ed25519Sign(private_pem, digest.digest().data(), digest.digest().size(), &signer, &head.signature) ||
      signer != public_key)
    return Fail(error, "the crypto library could not sign");
  std::memcpy(signed_image.data() + block, &head, sizeof head);
  if (!SteerImageChecksum(&signed_image, block + offsetof(SignatureBlockHead, checksum_adjustment), checksum))
    return Fail(error, "cannot keep the image checksum");
  image->swap(signed_image);
  return true;
}

ImageSignatureInfo InspectImageSignature(const uint8_t* image, size_t size, const std::vector<TrustedKey>* keys) {
  ImageSignatureInfo info;
  if (size < 2 * kBlockSize || size % kBlockSize != 0) return info;
  const SignatureBlockHead head = HeadOf(image + size - kBlockSize);
  info.is_signed = IsSignatureBlockHead(head);
  if (info.is_signed) info.key_id = head.key_id;
  if (keys) {
    PartitionDigest digest(size - kBlockSize);
    info.checked = true;
    info.verdict = DigestImage(image, size, &digest) ? CheckSignature(*keys, digest) : SignatureVerdict::kDoesNotVerify;
  }
  return info;
}

const char* VerdictText(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::kVerified: return "verifies";
    case SignatureVerdict::kNoSignature: return "no signature";
    case SignatureVerdict::kUnknownKeyId: return "unknown key id";
    case SignatureVerdict::kDoesNotVerify: return "does not verify";
  }
  return "?";
}
