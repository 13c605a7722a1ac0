/*
 * Builds ApiError values and renders them as text. Each factory sets the kind plus only the fields
 * that kind uses, leaving the others at their defaults. display gives the page text, with a layer
 * prefix. debug gives a variant-style form with the strings quoted by the log module.
 */
#include "api_client/api_error.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace zorvanel::api_client {

ApiError ApiError::http(std::string description) {
  ApiError e;
  e.kind = Kind::Http;
  e.text = std::move(description);
  return e;
}

ApiError ApiError::server(std::uint16_t status, std::string body) {
  ApiError e;
  e.kind = Kind::Server;
  e.status = status;
  e.body = std::move(body);
  return e;
}

// The reason is stored but never reaches display; display shows only the challenge.
ApiError ApiError::fingerprint_banned(std::optional<std::string> reason, std::string challenge) {
  ApiError e;
  e.kind = Kind::FingerprintBanned;
  e.reason = std::move(reason);
  e.challenge = std::move(challenge);
  return e;
}

ApiError ApiError::decode(std::string description) {
  ApiError e;
  e.kind = Kind::Decode;
  e.text = std::move(description);
  return e;
}

ApiError ApiError::crypto(std::string description) {
  ApiError e;
  e.kind = Kind::Crypto;
  e.text = std::move(description);
  return e;
}

std::string ApiError::display() const {
  switch (kind) {
    case Kind::Http: return "http: " + text;
    case Kind::Server: return fmt::format("server status {}: {}", status, body);
    case Kind::FingerprintBanned: return "fingerprint banned: " + challenge;
    case Kind::Decode: return "decoding: " + text;
    case Kind::Crypto: return "crypto: " + text;
  }
  // Reached only if kind holds a value outside the enum, in which case the bare text is returned.
  return text;
}

std::string ApiError::debug() const {
  switch (kind) {
    case Kind::Http: return "Http(" + log::quoted(text) + ")";
    // The doubled braces come out as literal braces, giving e.g. Server { status: 403, body: "..."
    // }.
    case Kind::Server: return fmt::format("Server {{ status: {}, body: {} }}", status, log::quoted(body));
    case Kind::FingerprintBanned:
      return fmt::format("FingerprintBanned {{ reason: {}, challenge: {} }}",
                         reason ? "Some(" + log::quoted(*reason) + ")" : std::string("None"), log::quoted(challenge));
    case Kind::Decode: return "Decode(" + log::quoted(text) + ")";
    case Kind::Crypto: return "Crypto(" + log::quoted(text) + ")";
  }
  return text;
}

}  // namespace zorvanel::api_client
