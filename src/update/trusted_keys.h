#pragma once
// The public keys that a device trusts to sign its firmware: every "*.pem"
// file of one folder, an Ed25519 public key each. Read afresh when an update
// begins, so that keys can be added or rotated without a restart.
//
// No folder, or no "*.pem" in it: signatures are not required. Once a
// "*.pem" file is there, they are, even when none of them parses: then no
// image passes. A folder that is there but cannot be listed counts as one
// whose keys cannot be read.

#include <string>
#include <vector>

#include "update/image_signature.h"

struct TrustedKey {
  std::string file;  // the name in the folder
  KeyId id;
  Ed25519PublicKey key;
};

struct KeyFolder {
  bool required = false;      // a "*.pem" file is there, or the folder cannot be listed
  int list_error = 0;         // errno of a folder that cannot be listed
  std::vector<TrustedKey> keys;      // in file name order
  std::vector<std::string> ignored;  // "*.pem" files without a key
};
// Reads the folder's "*.pem" files; quiet (the callers report).
KeyFolder ReadKeyFolder(const char* dir);

// The verdict of keys on a finished digest.
SignatureVerdict CheckSignature(const std::vector<TrustedKey>& keys, const PartitionDigest& digest);

// The service's keys. Loaded on the callback thread at block 0, read by the
// worker for the last block: the service orders the two as it does for the
// target release.
class TrustedKeys {
 public:
  // Reads the folder; logs each ignored file and the key ids it trusts
  // (never a key), once per call.
  void Load(const char* dir);

  bool Required() const { return folder_.required; }

  // Ends the digest and says whether its signature block holds a signature
  // of it by a trusted key; if not, logs one line saying why (no signature,
  // unknown key id, does not verify).
  bool Accepts(PartitionDigest* digest) const;

 private:
  KeyFolder folder_;
};
