/*
 * Turns a PEM text into 32 raw key bytes and checks signatures against such bytes. Both functions
 * build their OpenSSL objects locally, treat a failure at any step as false, and empty the
 * thread's error queue before returning a verdict.
 */
#include "platform/ed25519_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>

#include "platform/openssl_handles.h"

using openssl_handles::Bio;
using openssl_handles::MdCtx;
using openssl_handles::Pkey;

bool Ed25519PublicKeyFromPem(const char* text, size_t size, Ed25519PublicKey* key) {
  // BIO_new_mem_buf takes an int length and reads a negative one as "up to the zero byte".
  if (size > INT_MAX) return false;
  Bio bio(BIO_new_mem_buf(text, static_cast<int>(size)));
  Pkey pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A failed parse leaves its reasons in this thread's error queue: nobody
  // reads them, so they do not stay.
  ERR_clear_error();
  // The PEM reader accepts other key types too, such as RSA.
  if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519) return false;
  Ed25519PublicKey raw{};
  size_t raw_size = raw.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), raw.data(), &raw_size) != 1 || raw_size != raw.size()) return false;
  *key = raw;
  return true;
}

bool Ed25519Verify(const Ed25519PublicKey& key, const uint8_t* message, size_t size,
                   const Ed25519Signature& signature) {
  Pkey pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx context(EVP_MD_CTX_new());
  // No digest is named because Ed25519 hashes internally. Verification can also return negative
  // values, so only 1 counts.
  const bool verified = pkey && context &&
                        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message, size) == 1;
  ERR_clear_error();
  return verified;
}
