/*
 * Derives a DeviceKey from its seed through the Ed25519 key-pair library, turning a refusal into
 * an Ed25519 keystore error, and renders the public key as base64 text.
 */
#include "keystore/device_key.hpp"

#include "base/encoding.hpp"

namespace zorvanel::keystore {

Result<DeviceKey, KeystoreError> DeviceKey::from_seed(const crypto::Ed25519Seed& seed) {
  auto pair = crypto::Ed25519KeyPair::from_seed(seed);
  if (!pair) return fail(KeystoreError::ed25519(pair.error()));
  return DeviceKey(std::move(pair).value());
}

std::string DeviceKey::pubkey_b64() const { return encoding::base64_encode(public_key()); }

}  // namespace zorvanel::keystore
