// Cryptographic building blocks on OpenSSL 3: message digests (one-shot and chunk by
// chunk), HMAC-SHA256, Ed25519 keys, signatures and their checks, and random bytes.
// Digests, keys and signatures are raw bytes; their hex and base64 forms come from
// base/encoding. Failures are texts naming what went wrong; callers add their layer
// ("crypto: {}", "ed25519: {}").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for the functions below that take raw bytes.
inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- Digests ---------------------------------------------------------------------------

enum class DigestKind { Sha1, Sha256, Sha512, Md5 };

// Length of the digest in bytes: 20, 32, 64 or 16.
std::size_t digest_size(DigestKind kind);

// The digest of `data` in one call.
Bytes digest(DigestKind kind, ByteView data);
inline Bytes digest(DigestKind kind, std::string_view data) { return digest(kind, bytes_of(data)); }
std::array<std::uint8_t, 32> sha256(ByteView data);
inline std::array<std::uint8_t, 32> sha256(std::string_view data) { return sha256(bytes_of(data)); }

// A digest fed chunk by chunk (a download as it arrives, a file read block by block).
// finish() returns the digest and leaves the hasher ready for a new message.
// Move-only; one hasher is used by one thread at a time.
class Hasher {
 public:
  explicit Hasher(DigestKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(ByteView chunk);
  void update(std::string_view chunk) { update(bytes_of(chunk)); }
  Bytes finish();
  DigestKind kind() const { return kind_; }

 private:
  DigestKind kind_;
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// ---- HMAC ------------------------------------------------------------------------------

std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data);
inline std::array<std::uint8_t, 32> hmac_sha256(ByteView key, std::string_view data) {
  return hmac_sha256(key, bytes_of(data));
}

// ---- Ed25519 ---------------------------------------------------------------------------

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// A public key that decoded to a valid curve point (RFC 8032 section 5.1.3: canonical y
// below p, a square root for x, no "negative zero"), and that is not of small order, so
// that no signature made without the private key can pass for it.
class Ed25519PublicKey {
 public:
  // Refuses anything but 32 bytes encoding such a point; the text says why.
  static Result<Ed25519PublicKey> from_bytes(ByteView bytes);

  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  // Standard Ed25519 verification of `signature` over `message`. A signature of another
  // length never verifies.
  bool verify(ByteView message, ByteView signature) const;
  bool verify(std::string_view message, ByteView signature) const { return verify(bytes_of(message), signature); }

 private:
  friend class Ed25519KeyPair;
  explicit Ed25519PublicKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 32> bytes_;
};

// A key pair made from a 32-byte seed (the private key of RFC 8032). The seed itself is
// not kept. Copies share one key; signing is safe from several threads at once.
class Ed25519KeyPair {
 public:
  static Result<Ed25519KeyPair> from_seed(const Ed25519Seed& seed);

  const Ed25519PublicKey& public_key() const { return public_key_; }
  // Fails only when OpenSSL cannot allocate what it needs.
  Result<Ed25519Signature> sign(ByteView message) const;
  Result<Ed25519Signature> sign(std::string_view message) const { return sign(bytes_of(message)); }

 private:
  Ed25519KeyPair(std::shared_ptr<void> key, Ed25519PublicKey pub) : key_(std::move(key)), public_key_(pub) {}
  std::shared_ptr<void> key_;  // EVP_PKEY
  Ed25519PublicKey public_key_;
};

// ---- Randomness ------------------------------------------------------------------------

// Fills `out` from OpenSSL's cryptographic generator; the error text says why not.
Status random_bytes(std::span<std::uint8_t> out);

}  // namespace zorvanel::crypto
