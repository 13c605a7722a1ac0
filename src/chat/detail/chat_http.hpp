// How the chat talks to the game server: its two process-wide clients and the user-signed
// requests. Every chat request goes to `api_base_url` + a path beginning "/api/".
//
//   client             used by                                     time-out
//   chat_http_client   messages, players, Telegram linking          15 s, whole request
//   chat_stream_client the event stream (nobody else)              none
//
// Both send "ZorvanelLauncher/<version>" as user agent and are built once, on first use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "base/http.hpp"
#include "result/result.hpp"
#include "chat/chat_auth.hpp"
#include "chat/chat_error.hpp"

namespace zorvanel::chat {

// The shared clients; a client that cannot be built is an Http error with the reason.
Result<http::Client, ChatError> chat_http_client(const Context& ctx);
Result<http::Client, ChatError> chat_stream_client(const Context& ctx);

// A request signed with the device key, ready to send:
//   URL      api_base_url + path (the path alone is signed, never a host or query)
//   headers  for POST "Content-Type: application/json" (also for an empty body); then
//            "X-User" (the user name as stored), "X-TS" (`timestamp`, whole Unix seconds,
//            the signed value) and "X-Sig" (the signature)
//   body     exactly the signed bytes (empty for GET)
// Fails only when the signing library fails (Crypto).
Result<http::Request, ChatError> signed_chat_request(std::string_view api_base_url, const ChatAuth& auth,
                                                     std::uint64_t timestamp, std::string_view method,
                                                     std::string_view path, std::string body);

// An answer as the chat reads it: the status and the whole body as text, ill-formed
// UTF-8 replaced by U+FFFD. A body that fails while it is read counts as empty text.
struct ChatAnswer {
  long status = 0;
  std::string text;
};

// The chat's answers are short (a message taken, the players online, a link's state): an
// answer longer than this is not read on.
inline constexpr std::uint64_t kAnswerCap = 256 * 1024;

// Sends the request and reads the whole answer, whatever its status. Fails, with the HTTP
// client's text, when no answer head arrived (connection, TLS, time-out, a refused
// request), and with the download engine's when the answer announces more than
// kAnswerCap bytes or runs past it.
Result<ChatAnswer, std::string> exchange(const http::Client& client, const http::Request& request);

// 200 to 299.
inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace zorvanel::chat
