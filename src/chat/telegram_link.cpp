#include "chat/detail/telegram_link.hpp"

#include <optional>

#include "api_client/records.hpp"
#include "api_client/signatures.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"
#include "chat/chat_auth.hpp"
#include "chat/detail/chat_http.hpp"

namespace zorvanel::chat {

namespace {

// The reply's JSON text, or the error text of the step that failed.
Result<std::string> read_reply(std::string_view step, const http::Client& client, const http::Request& request) {
  auto answer = exchange(client, request);
  if (!answer) return fail("tg-link " + std::string(step) + ": " + answer.error());
  if (!is_success(answer->status))
    return fail("tg-link " + std::string(step) + " " + std::to_string(answer->status) + ": " + answer->text);
  auto value = api_client::read_any_json(answer->text);
  if (!value) return fail("tg-link json: " + value.error().display());
  return std::move(value).value();
}

// The "url" member of an object reply when it is a string.
std::optional<std::string> url_member(std::string_view reply) {
  auto members = json::object_members(reply);
  if (!members) return std::nullopt;
  for (const auto& [key, value] : *members) {
    if (key != "url") continue;
    json::Reader reader(value);
    std::string url;
    if (reader.peek() != json::Reader::Kind::String || !reader.read_string(url)) return std::nullopt;
    return url;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> link_telegram_start(const Context& ctx) {
  const ChatAuth auth = TRY(load_chat_auth(ctx));
  auto client = chat_http_client(ctx);
  if (!client) return fail("tg-link start: " + client.error().text);
  const http::Request request = TRY(signed_chat_request(
      ctx.settings.api_base_url, auth, api_client::request_timestamp(ctx.clock), "POST", "/api/tg/link/start", {}));

  std::string reply = TRY(read_reply("start", *client, request));
  // The shell's opener opens only an absolute http or https address. A refused address or
  // a failure to open is not the command's failure: the page still gets the token.
  if (auto url = url_member(reply); url) (void)ctx.shell.open_url(*url);
  return reply;
}

Result<std::string> link_telegram_status(const Context& ctx, std::string_view token) {
  auto client = chat_http_client(ctx);
  if (!client) return fail("tg-link status: " + client.error().text);
  http::Request request;
  request.method = "GET";
  request.url = ctx.settings.api_base_url + "/api/tg/link/status?token=" + percent_encode(token);
  return read_reply("status", *client, request);
}

}  // namespace zorvanel::chat
