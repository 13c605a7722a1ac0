/*
 * Builds the canonical text of a request and signs it either with the device key (Ed25519, base64)
 * or the launcher key (HMAC-SHA256, hex). Each signature is then packed with its timestamp into
 * the header list sent with the request. A caller reads request_timestamp once and passes that
 * same value to both header builders.
 */
#include "api_client/signatures.hpp"

#include "base/encoding.hpp"

namespace zorvanel::api_client {

std::string canonical_request_text(std::string_view method, std::string_view path, std::uint64_t timestamp,
                                   crypto::ByteView body) {
  std::string text;
  // The 88 covers everything after the path: one space, two newlines, up to 20 digits of a 64-bit
  // timestamp and 64 hex digits of the hash, which is 87 characters at most.
  text.reserve(method.size() + path.size() + 88);
  text.append(method);
  text += ' ';
  text.append(path);
  text += '\n';
  text += std::to_string(timestamp);
  text += '\n';
  // Only the body's hash enters the text, so its length does not grow with the body. An empty body
  // still contributes a 64-digit hash.
  text += encoding::hex_encode(crypto::sha256(body));
  return text;
}

Result<std::string> sign_request(const keystore::DeviceKey& key, std::string_view method, std::string_view path,
                                 std::uint64_t timestamp, crypto::ByteView body) {
  const crypto::Ed25519Signature signature = TRY(key.sign(canonical_request_text(method, path, timestamp, body)));
  return encoding::base64_encode(signature);
}

std::string sign_launcher_request(const LauncherKey& key, std::string_view method, std::string_view path,
                                  std::uint64_t timestamp, crypto::ByteView body) {
  return encoding::hex_encode(crypto::hmac_sha256(key, canonical_request_text(method, path, timestamp, body)));
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before 1970 gives a negative count, which is clamped to 0 rather than wrapping to a
  // huge unsigned value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::uint64_t request_timestamp(const WallClock& clock) { return unix_seconds(clock()); }

std::vector<Header> launcher_signature_headers(const LauncherKey& key, std::string_view method, std::string_view path,
                                               std::uint64_t timestamp, crypto::ByteView body) {
  return {{"X-Launcher-TS", std::to_string(timestamp)},
          {"X-Launcher-Sig", sign_launcher_request(key, method, path, timestamp, body)}};
}

Result<std::vector<Header>> user_signature_headers(const keystore::DeviceKey& key, std::string_view username,
                                                   std::string_view method, std::string_view path,
                                                   std::uint64_t timestamp, crypto::ByteView body) {
  // If signing fails, TRY returns early, before any header is built.
  std::string signature = TRY(sign_request(key, method, path, timestamp, body));
  return std::vector<Header>{
      {"X-User", std::string(username)}, {"X-TS", std::to_string(timestamp)}, {"X-Sig", std::move(signature)}};
}

}  // namespace zorvanel::api_client
