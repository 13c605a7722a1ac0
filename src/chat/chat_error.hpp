// ChatError: the one error type of the chat. Its display text is exactly what the chat
// page receives as a command's error and shows inside its own messages.
#pragma once

#include <cstdint>
#include <string>

namespace zorvanel::chat {

struct ChatError {
  enum class Kind {
    Http,            // transport: connecting, TLS, time-out, building or sending the request
    Io,              // reading the event stream
    Crypto,          // every other local failure (profile, key store, body, players reply)
    Server,          // an answer outside 200-299
    ProfileMissing,  // no profile: not signed in
    Validation,      // the message check refused the text
  };

  Kind kind = Kind::Crypto;
  std::string text;          // Http, Io, Crypto: the layer's own text; Validation: the code
  std::uint16_t status = 0;  // Server
  std::string body;          // Server: the answer as received

  static ChatError http(std::string text) { return {Kind::Http, std::move(text), 0, {}}; }
  static ChatError io(std::string text) { return {Kind::Io, std::move(text), 0, {}}; }
  static ChatError crypto(std::string text) { return {Kind::Crypto, std::move(text), 0, {}}; }
  static ChatError server(std::uint16_t status, std::string body) {
    return {Kind::Server, {}, status, std::move(body)};
  }
  static ChatError profile_missing() { return {Kind::ProfileMissing, {}, 0, {}}; }
  static ChatError validation(std::string code) { return {Kind::Validation, std::move(code), 0, {}}; }

  // "http: {}", "io: {}", "crypto: {}", "server: {status} {body}",
  // "auth: profile not found — login first" or "validation: {code}".
  std::string display() const;
};

}  // namespace zorvanel::chat
