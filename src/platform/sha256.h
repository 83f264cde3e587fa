#pragma once
// SHA-256 over bytes fed in pieces, on the system's crypto library. No
// state is held between digests: a Sha256 lives for one digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds size bytes; false once the library failed (and from then on).
  bool Update(const void* data, size_t size);
  // The digest of everything added; false (digest untouched) when the
  // library failed at any step. Ends the digest.
  bool Final(Sha256Digest* digest);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of one piece of bytes; false when the library fails.
bool Sha256Of(const void* data, size_t size, Sha256Digest* digest);
