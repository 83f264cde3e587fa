/*
 * Reads a folder of PEM public keys and decides whether an image's digest carries a signature by
 * one of them. Load fills the state that Required and Accepts read later, so it must not run while
 * a digest is being judged. Accepts finishes the digest, has CheckSignature match the key id in
 * the signature block to a loaded key, and turns the verdict into one log line and a yes or no.
 */
#include "update/trusted_keys.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/file_io.h"
#include "core/unique_fd.h"
#include "diagnostics/log.h"

namespace {

// A PEM public key is about 113 bytes; anything much larger is not one.
constexpr size_t kMaxKeyFileSize = 4096;

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The name needs at least one character before the suffix, and case counts: "a.pem" (5 characters)
// passes, ".pem" and "a.PEM" do not.
bool IsKeyFileName(const char* name) {
  const size_t length = std::strlen(name);
  return name[0] != '.' && length > 4 && std::strcmp(name + length - 4, ".pem") == 0;
}

// The key in one file: a regular file (never a FIFO's endless wait), small.
bool ReadKey(const std::string& path, Ed25519PublicKey* key) {
  UniqueFd file(OpenRegularFile(path));
  struct stat st {};
  if (!file.ok() || ::fstat(file.get(), &st) != 0 || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxKeyFileSize)
    return false;
  char text[kMaxKeyFileSize];
  // The read is bounded by the buffer, not by st_size, so a file that grows after fstat cannot
  // overrun text; an empty file gives no key.
  const ssize_t got = ReadFull(file.get(), text, sizeof text);
  return got > 0 && Ed25519PublicKeyFromPem(text, static_cast<size_t>(got), key);
}

}  // namespace

KeyFolder ReadKeyFolder(const char* dir) {
  KeyFolder folder;
  std::unique_ptr<DIR, DirClose> listing(::opendir(dir));
  if (!listing) {
    if (errno == ENOENT) return folder;  // no folder: a device without keys
    // It may hold keys: refuse every image rather than take one unsigned.
    folder.required = true;
    folder.list_error = errno;
    return folder;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get()))
    if (IsKeyFileName(entry->d_name)) names.emplace_back(entry->d_name);
  listing.reset();
  // readdir promises no order; sorting makes the first match in CheckSignature depend on file
  // names alone.
  std::sort(names.begin(), names.end());
  // Taken from the names before any file is parsed, so a lone malformed key file still makes
  // signatures required.
  folder.required = !names.empty();
  for (const std::string& name : names) {
    TrustedKey key{name, {}, {}};
    if (ReadKey(std::string(dir) + "/" + name, &key.key) && KeyIdOf(key.key, &key.id))
      folder.keys.push_back(key);
    else
      folder.ignored.push_back(name);
  }
  return folder;
}

SignatureVerdict CheckSignature(const std::vector<TrustedKey>& keys, const PartitionDigest& digest) {
  const SignatureBlockHead& head = digest.head();
  // Tested first because the key id has meaning only in a head of this format; a head left all
  // zeros ends here too.
  if (!IsSignatureBlockHead(head)) return SignatureVerdict::kNoSignature;
  const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.id == head.key_id; });
  if (key == keys.end()) return SignatureVerdict::kUnknownKeyId;
  return Ed25519Verify(key->key, digest.digest().data(), digest.digest().size(), head.signature)
             ? SignatureVerdict::kVerified
             : SignatureVerdict::kDoesNotVerify;
}

void TrustedKeys::Load(const char* dir) {
  // Replaces the whole former state, so a key whose file was removed since the last call is no
  // longer trusted.
  folder_ = ReadKeyFolder(dir);
  if (!folder_.required) return;  // a device without keys logs nothing
  if (folder_.list_error != 0)
    LogMessage(kLogError, "TrustedKeys. Can't read the key folder %s: %s", dir, std::strerror(folder_.list_error));
  for (const std::string& name : folder_.ignored)
    LogMessage(kLogError, "TrustedKeys. Ignored %s/%s: not an Ed25519 public key in PEM", dir, name.c_str());
  if (folder_.keys.empty()) {
    LogMessage(kLogError, "TrustedKeys. No usable key in %s: every image is refused", dir);
    return;
  }
  std::string ids;
  for (const TrustedKey& key : folder_.keys) ids += (ids.empty() ? "" : ", ") + KeyIdText(key.id);
  LogMessage(kLogInfo, "TrustedKeys. Signed images only, trusted key ids: %s", ids.c_str());
}

// The caller passes a digest that has been fed every piece but not yet finished.
bool TrustedKeys::Accepts(PartitionDigest* digest) const {
  // A digest the library could not finish verifies nothing.
  const SignatureVerdict verdict =
      digest->Finish() ? CheckSignature(folder_.keys, *digest) : SignatureVerdict::kDoesNotVerify;
  const std::string id = KeyIdText(digest->head().key_id);
  switch (verdict) {
    case SignatureVerdict::kVerified:
      LogMessage(kLogInfo, "ImageSignature. Signed by key %s", id.c_str());
      return true;
    case SignatureVerdict::kNoSignature:
      LogMessage(kLogError, "ImageSignature. No signature: the image's last block is no signature block");
      return false;
    case SignatureVerdict::kUnknownKeyId:
      LogMessage(kLogError, "ImageSignature. Unknown key id %s", id.c_str());
      return false;
    case SignatureVerdict::kDoesNotVerify:
      break;
  }
  LogMessage(kLogError, "ImageSignature. The signature of key %s does not verify", id.c_str());
  return false;
}
