// Telegram sign-in: tg_auth_start and tg_auth_poll.
#include <optional>
#include <utility>
#include <vector>

#include "api_client/account.hpp"
#include "api_client/account_steps.hpp"
#include "api_client/api_client.hpp"
#include "api_client/detail/fingerprint.hpp"
#include "api_client/profile.hpp"
#include "api_client/signatures.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

namespace zorvanel::api_client {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A member of the status reply when it is a JSON text, else nothing.
std::optional<std::string> text_member(const Members& reply, std::string_view key) {
  for (const auto& [name, value] : reply) {
    if (name != key) continue;
    auto text = json::parse_document<std::string>(value);
    if (!text) return std::nullopt;
    return std::move(text).value();
  }
  return std::nullopt;
}

}  // namespace

CommandOutcome tg_auth_start(const Context& ctx) {
  const keystore::DeviceKey key = TRY(device_key(ctx));
  const std::string body = write_body(TgAuthStartRequest{key.pubkey_b64(), device_fingerprint(), ""});
  const TgAuthStartResponse reply = TRY(read_api_reply<TgAuthStartResponse>(
      ctx, launcher_signed_json(ctx, "/api/tg/auth/start", body), BanCheck::No, "response"));
  // The shell's opener lets only a web address through; whether it opened does not matter.
  (void)ctx.shell.open_url(reply.url);
  return json::quote(reply.token);
}

CommandOutcome tg_auth_poll(const Context& ctx, std::string_view token) {
  ApiRequest request;
  request.method = "GET";
  request.path = "/api/tg/auth/status";
  request.query = "?token=" + percent_encode(token);
  std::string reply = TRY(read_api_reply_json(ctx, request, BanCheck::No, "response"));

  // The reply was read whole already; its members are taken from the same strict reading,
  // so whatever that accepted (any number, any nesting it allows) cannot hide a confirmation.
  // Only an object has members; any other value is no confirmation.
  auto members = json::object_members(reply);
  if (!members || text_member(*members, "status") != "ok") return reply;

  const std::string username = text_member(*members, "username").value_or("");
  const keystore::DeviceKey key = TRY(device_key(ctx));
  const Profile profile{username, text_member(*members, "uuid").value_or(""), key.pubkey_b64(),
                        text_member(*members, "server").value_or(""),
                        static_cast<std::int64_t>(request_timestamp(ctx.clock))};
  TRY(store_profile(ctx, profile));
  return reply;
}

}  // namespace zorvanel::api_client
