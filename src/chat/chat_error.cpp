/*
 * Turns a ChatError into the text the chat page shows, led by the name of its kind.
 */
#include "chat/chat_error.hpp"

namespace zorvanel::chat {

std::string ChatError::display() const {
  switch (kind) {
    case Kind::Http: return "http: " + text;
    case Kind::Io: return "io: " + text;
    case Kind::Crypto: return "crypto: " + text;
    case Kind::Server: return "server: " + std::to_string(status) + " " + body;
    case Kind::ProfileMissing: return "auth: profile not found — login first";
    case Kind::Validation: return "validation: " + text;
  }
  // Reached only when kind holds a value outside the listed kinds; the plain text is returned
  // then.
  return text;
}

}  // namespace zorvanel::chat
