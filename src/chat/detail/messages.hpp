// Public and private messages and the players online: one user-signed request each
// through chat_http_client, no state, no retry. Incoming messages come through the event
// stream instead (event_stream.hpp). These calls block: command bodies run them on the
// run time's blocking pool.
//
//   send_chat_message    POST /api/chat/send     {"message": text}
//   send_direct_message  POST /api/chat/dm       {"to": to, "message": text}
//   fetch_players        GET  /api/chat/players  the answer's JSON value, as received
#pragma once

#include <string>
#include <string_view>

#include "core/context.hpp"
#include "result/result.hpp"
#include "chat/chat_error.hpp"

namespace zorvanel::chat {

// The request bodies: compact JSON, keys in this order. Their bytes are signed and sent.
std::string write_chat_message_body(std::string_view message);
std::string write_direct_message_body(std::string_view to, std::string_view message);

// The text is checked (and trimmed) before anything is read or sent; `to` is sent exactly
// as given, also when empty. A 2xx answer is success whatever its body.
Result<void, ChatError> send_chat_message(const Context& ctx, std::string_view text);
Result<void, ChatError> send_direct_message(const Context& ctx, std::string_view to, std::string_view text);

// The players answer as one JSON value (its exact text); a 2xx answer that is not JSON is
// Crypto "players json: {reader's message}".
Result<std::string, ChatError> fetch_players(const Context& ctx);

}  // namespace zorvanel::chat
