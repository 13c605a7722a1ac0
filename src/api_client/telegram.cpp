// Telegram sign-in: tg_auth_start and tg_auth_poll.
#include <nlohmann/json.hpp>

#include "api_client/account.hpp"
#include "api_client/account_steps.hpp"
#include "api_client/api_client.hpp"
#include "api_client/fingerprint.hpp"
#include "api_client/profile.hpp"
#include "api_client/signatures.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

namespace zorvanel::api {
namespace {

// A member of the status reply when it is a JSON text, else the empty text.
std::string text_member(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

CommandOutcome tg_auth_start(const Context& ctx) {
  auto key = device_key(ctx);
  if (!key) return fail(key.error());
  const std::string body = write_body(TgAuthStartRequest{key->pubkey_b64(), device_fingerprint(), ""});
  auto reply = read_api_reply<TgAuthStartResponse>(ctx, launcher_signed_json(ctx, "/api/tg/auth/start", body),
                                                   BanCheck::No, "response");
  if (!reply) return fail(reply.error().display());
  // The shell's opener lets only a web address through; whether it opened does not matter.
  if (ctx.shell) (void)ctx.shell->open_url(reply->url);
  return json::quote(reply->token);
}

CommandOutcome tg_auth_poll(const Context& ctx, std::string_view token) {
  ApiRequest request;
  request.method = "GET";
  request.path = "/api/tg/auth/status";
  request.query = "?token=" + percent_encode(token);
  auto reply = read_api_reply_json(ctx, request, BanCheck::No, "response");
  if (!reply) return fail(reply.error().display());

  // The text was read strictly already; this second reading only looks members up.
  const auto value = nlohmann::json::parse(*reply, nullptr, false);
  const bool confirmed = value.is_object() && value.contains("status") && value["status"].is_string() &&
                         value["status"].get<std::string>() == "ok";
  if (!confirmed) return std::move(reply).value();

  const std::string username = text_member(value, "username");
  auto key = device_key(ctx);
  if (!key) return fail(key.error());
  const Profile profile{username, text_member(value, "uuid"), key->pubkey_b64(), text_member(value, "server"),
                        static_cast<std::int64_t>(request_timestamp())};
  if (auto stored = store_profile(ctx, profile); !stored) return fail(stored.error());
  return std::move(reply).value();
}

}  // namespace zorvanel::api
