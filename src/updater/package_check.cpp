/*
 * Decodes the build's signing key and the feed's signature from base64, verifies the signature
 * over the SHA-256 digest of the downloaded bytes, and then checks the version read from the
 * written file against the feed's and the running launcher's. The installer calls them in that
 * order and writes to disk only after verification.
 */
#include "updater/detail/package_check.hpp"

#include <algorithm>
#include <string>

#include "base/encoding.hpp"
#include "platform/platform.hpp"
#include "updater/detail/version_order.hpp"

namespace zorvanel::updater {

Result<crypto::Ed25519PublicKey, SignedFetchError> release_signing_key(std::string_view setting) {
  auto bytes = encoding::base64_decode(setting);
  if (!bytes) return fail(SignedFetchError::parse("pubkey b64: " + bytes.error()));
  // A wrong length, or only zero bytes, counts as not configured rather than malformed. Only a
  // 32-byte key with a nonzero byte reaches the curve-point check.
  if (bytes->size() != 32 || std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) {
    return fail(SignedFetchError::pubkey_not_configured());
  }
  auto key = crypto::Ed25519PublicKey::from_bytes(*bytes);
  if (!key) return fail(SignedFetchError::parse(std::move(key).error()));
  return *key;
}

Result<crypto::Ed25519Signature, SignedFetchError> package_signature(std::string_view sig_b64) {
  auto bytes = encoding::base64_decode(sig_b64);
  if (!bytes) return fail(SignedFetchError::parse("sig b64: " + bytes.error()));
  // The length check keeps the copy below within the 64-byte array.
  if (bytes->size() != 64) return fail(SignedFetchError::parse("sig not 64 bytes"));
  crypto::Ed25519Signature sig{};
  std::copy(bytes->begin(), bytes->end(), sig.begin());
  return sig;
}

Result<void, SignedFetchError> verify_package(const crypto::Ed25519PublicKey& key,
                                              const crypto::Ed25519Signature& signature, std::string_view package) {
  // The key verifies the 32-byte digest, not the package itself.
  const auto digest = crypto::sha256(package);
  if (!key.verify(crypto::ByteView(digest), signature)) return fail(SignedFetchError::signature_mismatch());
  return {};
}

Result<void, SignedFetchError> check_package_version(const std::filesystem::path& file, std::string_view feed_version,
                                                     std::string_view running_version) {
  auto version = platform::executable_version(file);
  if (!version) return fail(SignedFetchError::parse("update package has no version: " + version.error()));
  const std::string feed(feed_version), running(running_version);
  // Equivalence, not equal text: "1.2" matches a feed's "1.2.0", since a missing position counts
  // as 0.
  if (compare_versions(*version, feed) != std::weak_ordering::equivalent) {
    return fail(SignedFetchError::server("update package is version " + *version + ", not the feed's " + feed));
  }
  // Equal to the running version also fails, so reinstalling the same release is refused.
  if (compare_versions(*version, running) != std::weak_ordering::greater) {
    return fail(SignedFetchError::server("update package " + *version + " is not newer than the running " + running));
  }
  return {};
}

}  // namespace zorvanel::updater
