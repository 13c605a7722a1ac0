/*
 * Sends chat messages and fetches the player list, each as one signed request through the shared
 * chat client. Both sends take the same path: check and trim the text, load the credentials, build
 * the JSON body, then sign and exchange; a null recipient picks the public body. The players fetch
 * skips the text check and returns the answer's JSON as text.
 */
#include "chat/detail/messages.hpp"

#include "api_client/records.hpp"
#include "api_client/signatures.hpp"
#include "base/json_record.hpp"
#include "chat/chat_auth.hpp"
#include "chat/detail/chat_http.hpp"
#include "chat/detail/message_check.hpp"

namespace zorvanel::chat {

namespace {

// One signed request through chat_http_client; a status outside 2xx is a Server error.
Result<ChatAnswer, ChatError> signed_exchange(const Context& ctx, const ChatAuth& auth, std::string_view method,
                                              std::string_view path, std::string body) {
  // Each step returns early: a client that cannot be built, a signing failure, no answer (Http)
  // and a non-2xx status (Server with its body) all stop here.
  const http::Client client = TRY(chat_http_client(ctx));
  const http::Request request = TRY(signed_chat_request(
      ctx.settings.api_base_url, auth, api_client::request_timestamp(ctx.clock), method, path, std::move(body)));
  auto answer = exchange(client, request);
  if (!answer) return fail(ChatError::http(std::move(answer).error()));
  if (!is_success(answer->status))
    return fail(ChatError::server(static_cast<std::uint16_t>(answer->status), std::move(answer->text)));
  return std::move(answer).value();
}

Result<void, ChatError> post_message(const Context& ctx, std::string_view path, const std::string* to,
                                     std::string_view text) {
  // The text is checked before the credentials load, so an invalid message fails without loading
  // credentials or sending anything.
  const std::string message = TRY(check_chat_message(text));
  const ChatAuth auth = TRY(load_chat_auth(ctx));
  std::string body = to ? write_direct_message_body(*to, message) : write_chat_message_body(message);
  TRY(signed_exchange(ctx, auth, "POST", path, std::move(body)));
  return {};
}

}  // namespace

std::string write_chat_message_body(std::string_view message) {
  json::Writer w;
  w.begin_object().key("message").string(message).end_object();
  return w.take();
}

std::string write_direct_message_body(std::string_view to, std::string_view message) {
  json::Writer w;
  w.begin_object().key("to").string(to).key("message").string(message).end_object();
  return w.take();
}

Result<void, ChatError> send_chat_message(const Context& ctx, std::string_view text) {
  return post_message(ctx, "/api/chat/send", nullptr, text);
}

Result<void, ChatError> send_direct_message(const Context& ctx, std::string_view to, std::string_view text) {
  // The recipient is copied into a string so it can be passed by pointer; a null pointer marks the
  // public path.
  const std::string recipient(to);
  return post_message(ctx, "/api/chat/dm", &recipient, text);
}

Result<std::string, ChatError> fetch_players(const Context& ctx) {
  const ChatAuth auth = TRY(load_chat_auth(ctx));
  const ChatAnswer answer = TRY(signed_exchange(ctx, auth, "GET", "/api/chat/players", {}));
  auto value = api_client::read_any_json(answer.text);
  if (!value) return fail(ChatError::crypto("players json: " + value.error().display()));
  return std::move(value).value();
}

}  // namespace zorvanel::chat
