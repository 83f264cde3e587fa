#pragma once
// Signing firmware images on the maker's side, and what an image's
// signature block says, for fwimage and the tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/image_signature.h"
#include "update/trusted_keys.h"

// Makes image (whole 64 KiB blocks, its checksum holding) a signed image:
// its last block becomes the signature block (replaced when it is one
// already, appended otherwise), signed with the Ed25519 private key in the
// PEM file key_path, and the image keeps its checksum through the block's
// adjustment field, so a known release stays known. All signing is here: a
// key held elsewhere (a hardware module) would be one more way in this
// function to sign the digest. On failure *error says why and image is left
// as it was.
bool SignImage(std::vector<uint8_t>* image, const std::string& key_path, std::string* error);

struct ImageSignatureInfo {
  bool is_signed = false;  // the last block is a signature block
  KeyId key_id{};
  // With keys: what the device with exactly these keys would decide.
  bool checked = false;
  SignatureVerdict verdict = SignatureVerdict::kNoSignature;
};
// What the image's signature block says; with keys (not null), checked
// against them.
ImageSignatureInfo InspectImageSignature(const uint8_t* image, size_t size, const std::vector<TrustedKey>* keys);

// The verdict in a few words: "verifies", "no signature", ...
const char* VerdictText(SignatureVerdict verdict);
