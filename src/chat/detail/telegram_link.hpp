// Linking a Telegram account to the signed-in game account. The server opens a pending
// link and names a page to confirm it in Telegram; the page polls the link's status with
// the token the server issued. Nothing is kept on this side between the two calls. Both
// block (command bodies run them on the blocking pool) and go through chat_http_client.
//
//   link_telegram_start   POST /api/tg/link/start, user-signed, empty body
//   link_telegram_status  GET  /api/tg/link/status?token=..., unsigned
#pragma once

#include <string>
#include <string_view>

#include "core/context.hpp"
#include "result/result.hpp"

namespace zorvanel::chat {

// The server's reply as its JSON text. When it is an object whose "url" is a string, that
// address is opened with the desktop's default handler first; whether that works does not
// matter. Errors: the chat's credential errors, "tg-link start: {http}", "tg-link start
// {status}: {body}", "tg-link json: {reader}".
Result<std::string> link_telegram_start(const Context& ctx);

// The reply as its JSON text, uninterpreted. Needs no profile. Errors: "tg-link status:
// {http}", "tg-link status {status}: {body}", "tg-link json: {reader}".
Result<std::string> link_telegram_status(const Context& ctx, std::string_view token);

}  // namespace zorvanel::chat
