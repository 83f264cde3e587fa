#include "platform/sha256.h"

#include <openssl/evp.h>

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  bool ok = false;
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(new (std::nothrow) Context) {
  if (!context_) return;
  context_->md = EVP_MD_CTX_new();
  context_->ok = context_->md && EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::Update(const void* data, size_t size) {
  if (!context_ || !context_->ok) return false;
  if (size > 0 && EVP_DigestUpdate(context_->md, data, size) != 1) context_->ok = false;
  return context_->ok;
}

bool Sha256::Final(Sha256Digest* digest) {
  if (!context_ || !context_->ok) return false;
  context_->ok = false;
  unsigned int size = 0;
  Sha256Digest out{};
  if (EVP_DigestFinal_ex(context_->md, out.data(), &size) != 1 || size != out.size()) return false;
  *digest = out;
  return true;
}

bool Sha256Of(const void* data, size_t size, Sha256Digest* digest) {
  Sha256 sha;
  return sha.Update(data, size) && sha.Final(digest);
}
