#pragma once
// The maker's side of Ed25519: new key pairs and signatures with a private
// key held in a PEM file's text. Only the tools use it; the service never
// holds a private key.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ed25519_key.h"

// A new key pair: the private key as PKCS#8 PEM ("PRIVATE KEY"), the public
// key as SubjectPublicKeyInfo PEM ("PUBLIC KEY"). False when the library
// fails (outputs untouched).
bool GenerateEd25519Key(std::string* private_pem, std::string* public_pem);

// The public key of the Ed25519 private key in private_pem; false for a
// text that holds none (key untouched).
bool Ed25519PublicKeyOfPrivate(const std::string& private_pem, Ed25519PublicKey* public_key);

// Signs message with the Ed25519 private key in private_pem; gives its
// public key beside the signature. False for a text that holds no Ed25519
// private key, or when the library fails (outputs untouched).
bool Ed25519Sign(const std::string& private_pem, const uint8_t* message, size_t size, Ed25519PublicKey* public_key,
                 Ed25519Signature* signature);
