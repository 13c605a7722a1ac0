// ApiError: how every call to the game server's API can fail. Its display text names the
// layer and is what the page shows; the debug form is for log records only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorvanel::api_client {

struct ApiError {
  enum class Kind { Http, Server, FingerprintBanned, Decode, Crypto };

  Kind kind = Kind::Http;
  std::string text;                   // Http, Decode, Crypto
  std::uint16_t status = 0;           // Server
  std::string body;                   // Server: the reply body as text
  std::optional<std::string> reason;  // FingerprintBanned: held for the debug form only
  std::string challenge;              // FingerprintBanned

  static ApiError http(std::string description);
  static ApiError server(std::uint16_t status, std::string body);
  static ApiError fingerprint_banned(std::optional<std::string> reason, std::string challenge);
  static ApiError decode(std::string description);
  static ApiError crypto(std::string description);

  // "http: {}", "server status {}: {}", "fingerprint banned: {}" (the challenge only),
  // "decoding: {}" or "crypto: {}".
  std::string display() const;
  // The variant's name with its value: Http("..."), Server { status: 403, body: "..." },
  // FingerprintBanned { reason: Some("..."), challenge: "..." }, Decode("..."), Crypto("...").
  std::string debug() const;
};

}  // namespace zorvanel::api_client
