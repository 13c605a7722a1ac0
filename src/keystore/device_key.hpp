// DeviceKey: this device's Ed25519 key pair (plain Ed25519, RFC 8032), made from the
// 32-byte seed kept protected in "keystore.bin". The server knows the device by its
// public-key text `pubkey_b64`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/crypto.hpp"
#include "result/result.hpp"
#include "keystore/keystore_error.hpp"

namespace zorvanel::keystore {

class DeviceKey {
 public:
  // Derives the key pair; a seed the signing library refuses is an `Ed25519` error.
  static Result<DeviceKey, KeystoreError> from_seed(const crypto::Ed25519Seed& seed);

  // The 64-byte signature of `message`. Fails only when the signing library cannot
  // allocate what it needs; the text says so.
  Result<crypto::Ed25519Signature> sign(crypto::ByteView message) const { return pair_.sign(message); }
  Result<crypto::Ed25519Signature> sign(std::string_view message) const { return pair_.sign(message); }

  const std::array<std::uint8_t, 32>& public_key() const { return pair_.public_key().bytes(); }
  // The 32 public-key bytes in standard base64 with padding: always 44 characters.
  std::string pubkey_b64() const;

 private:
  explicit DeviceKey(crypto::Ed25519KeyPair pair) : pair_(std::move(pair)) {}
  crypto::Ed25519KeyPair pair_;
};

}  // namespace zorvanel::keystore
