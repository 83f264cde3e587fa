/*
 * Makes Ed25519 key pairs, derives public keys and signs, with keys entering and leaving as PEM
 * text. Deriving and signing both parse the private key anew through the same helper, so no key
 * object outlives a call. Results gather in locals and reach the caller only after the last step
 * has succeeded.
 */
#include "platform/ed25519_signer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>

#include "platform/openssl_handles.h"

namespace {

using openssl_handles::Bio;
using openssl_handles::MdCtx;
using openssl_handles::Pkey;

// The PEM text a writer put into a memory BIO.
bool TextOf(BIO* bio, std::string* text) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes are copied while the BIO still
  // lives.
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || !data) return false;
  text->assign(data, static_cast<size_t>(size));
  return true;
}

// The Ed25519 private key of a PEM text, or none.
Pkey PrivateKeyOf(const std::string& private_pem) {
  if (private_pem.size() > INT_MAX) return nullptr;
  Bio bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // The reader takes a private key of any type; dropping others here lets callers test only for
  // null.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

bool PublicKeyOf(EVP_PKEY* key, Ed25519PublicKey* public_key) {
  Ed25519PublicKey raw{};
  size_t raw_size = raw.size();
  // raw_size goes in as the room available and comes back as the length written, which must again
  // be 32.
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &raw_size) != 1 || raw_size != raw.size()) return false;
  *public_key = raw;
  return true;
}

}  // namespace

bool GenerateEd25519Key(std::string* private_pem, std::string* public_pem) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Bio private_bio(BIO_new(BIO_s_mem())), public_bio(BIO_new(BIO_s_mem()));
  std::string private_text, public_text;
  // The chain stops at the first failure, so no writer sees a null key or BIO. The null cipher
  // leaves the private PEM unencrypted.
  const bool made =
      key && private_bio && public_bio &&
      PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      PEM_write_bio_PUBKEY(public_bio.get(), key.get()) == 1 && TextOf(private_bio.get(), &private_text) &&
      TextOf(public_bio.get(), &public_text);
  ERR_clear_error();
  if (!made) return false;
  // Swapping cannot fail, so the caller gets both texts or neither.
  private_pem->swap(private_text);
  public_pem->swap(public_text);
  return true;
}

bool Ed25519PublicKeyOfPrivate(const std::string& private_pem, Ed25519PublicKey* public_key) {
  Pkey key = PrivateKeyOf(private_pem);
  const bool found = key && PublicKeyOf(key.get(), public_key);
  ERR_clear_error();
  return found;
}

bool Ed25519Sign(const std::string& private_pem, const uint8_t* message, size_t size, Ed25519PublicKey* public_key,
                 Ed25519Signature* signature) {
  Pkey key = PrivateKeyOf(private_pem);
  MdCtx context(EVP_MD_CTX_new());
  Ed25519PublicKey raw{};
  Ed25519Signature signed_bytes{};
  size_t signature_size = signed_bytes.size();
  // The public key comes from the same parsed key that signs, so the two outputs belong together.
  // EVP_DigestSign takes the whole message in one call, as Ed25519 requires, and reports the
  // length written, which must be 64.
  const bool made = key && context && PublicKeyOf(key.get(), &raw) &&
                    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestSign(context.get(), signed_bytes.data(), &signature_size, message, size) == 1 &&
                    signature_size == signed_bytes.size();
  ERR_clear_error();
  if (!made) return false;
  *public_key = raw;
  *signature = signed_bytes;
  return true;
}
