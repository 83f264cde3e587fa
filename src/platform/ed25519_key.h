#pragma once
// Ed25519 public keys and signature checks, on the system's crypto library.
// A key is its 32 raw bytes, a plain value: the library's key object lives
// only for one check.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kEd25519KeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;
using Ed25519PublicKey = std::array<uint8_t, kEd25519KeySize>;
using Ed25519Signature = std::array<uint8_t, kEd25519SignatureSize>;

// The key of a PEM text holding an Ed25519 SubjectPublicKeyInfo ("PUBLIC
// KEY", as `openssl pkey -pubout` writes it); false for any other text or
// key type (key untouched).
bool Ed25519PublicKeyFromPem(const char* text, size_t size, Ed25519PublicKey* key);

// True when signature is key's Ed25519 signature of the message.
bool Ed25519Verify(const Ed25519PublicKey& key, const uint8_t* message, size_t size,
                   const Ed25519Signature& signature);
