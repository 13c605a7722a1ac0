#include "api_client/account.hpp"
#include "api_client/account_steps.hpp"

#include <functional>

#include "api_client/api_client.hpp"
#include "api_client/challenge_login.hpp"
#include "api_client/fingerprint.hpp"
#include "api_client/profile.hpp"
#include "api_client/records.hpp"
#include "api_client/signatures.hpp"
#include "core/paths.hpp"
#include "base/fs.hpp"
#include "keystore/keystore.hpp"

namespace zorvanel::api_client {

Result<std::filesystem::path> launcher_root(const Context& ctx) {
  auto paths = resolve_paths(ctx);
  if (!paths) return fail(std::move(paths).error());
  return std::move(paths->root);
}

Result<std::filesystem::path> profile_path(const Context& ctx) {
  auto root = launcher_root(ctx);
  if (!root) return root;
  return *root / "profile.json";
}

Result<keystore::DeviceKey> device_key(const Context& ctx) {
  auto root = launcher_root(ctx);
  if (!root) return fail(root.error());
  auto key = keystore::load_or_create_signing_key(*root);
  if (!key) return fail(key.error().display());
  return std::move(key).value();
}

Result<Profile> signed_in_profile(const Context& ctx, std::string_view missing_text) {
  auto path = profile_path(ctx);
  if (!path) return fail(path.error());
  auto profile = load_profile(*path);
  if (!profile) return fail(profile.error().display());
  if (!profile->has_value()) return fail(std::string(missing_text));
  return std::move(**profile);
}

Status store_profile(const Context& ctx, const Profile& profile) {
  auto file = profile_path(ctx);
  if (!file) return fail(file.error());
  auto saved = save_profile(*file, profile);
  if (!saved) return fail(saved.error().display());
  return {};
}

CommandOutcome get_profile(const Context& ctx) {
  auto path = profile_path(ctx);
  if (!path) return fail(path.error());
  auto profile = load_profile(*path);
  if (!profile) return fail(profile.error().display());
  if (!profile->has_value()) return null_result();
  return profile_json(**profile, false);
}

CommandOutcome get_session(const Context& ctx) {
  // Only reads: the data folder without loading (and perhaps migrating) the settings.
  auto root = resolve_data_dir(ctx);
  if (!root) return fail(root.error());
  auto session = load_session(*root / "session.json");
  if (!session) return fail(session.error());
  if (!session->has_value()) return null_result();
  return session_json(**session);
}

CommandOutcome logout(const Context& ctx) {
  auto path = profile_path(ctx);
  if (!path) return fail(path.error());
  auto root = launcher_root(ctx);
  if (!root) return fail(root.error());
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  if (!ec) {
    if (!std::filesystem::remove(*path, ec) && ec) return fail("io: " + fs::error_text(ec));
  }
  auto deleted = keystore::delete_keystore(*root);
  if (!deleted) return fail(deleted.error().display());
  return null_result();
}

namespace {

using BodyMaker = std::function<std::string(const std::string& pubkey_b64, const std::string& fingerprint)>;

// Registration and claim: the same steps around different bodies.
CommandOutcome bind_device(const Context& ctx, std::string path, const BodyMaker& make_body) {
  auto key = device_key(ctx);
  if (!key) return fail(key.error());
  const ApiRequest request =
      launcher_signed_json(ctx, std::move(path), make_body(key->pubkey_b64(), device_fingerprint()));
  auto reply = read_api_reply<RegisterResponse>(ctx, request, BanCheck::Yes, "response");
  if (!reply) return fail(reply.error().display());

  const Profile profile{reply->username, reply->uuid, key->pubkey_b64(), reply->server,
                        static_cast<std::int64_t>(request_timestamp(ctx.clock))};
  if (auto stored = store_profile(ctx, profile); !stored) return fail(stored.error());
  return page_json(*reply);
}

}  // namespace

CommandOutcome register_account(const Context& ctx, std::string_view username, std::string_view password) {
  return bind_device(ctx, "/api/auth/register", [&](const std::string& pubkey, const std::string& fingerprint) {
    return write_body(RegisterRequest{std::string(username), std::string(password), pubkey, fingerprint});
  });
}

CommandOutcome claim_account(const Context& ctx, std::string_view username, std::string_view temp_password,
                             std::string_view device_label) {
  return bind_device(ctx, "/api/auth/claim", [&](const std::string& pubkey, const std::string& fingerprint) {
    return write_body(ClaimRequest{std::string(username), std::string(temp_password), pubkey, fingerprint,
                                   std::string(device_label)});
  });
}

CommandOutcome issue_temp_password(const Context& ctx) {
  auto profile = signed_in_profile(ctx, "profile.json не найден — войди заново");
  if (!profile) return fail(profile.error());
  auto key = device_key(ctx);
  if (!key) return fail(key.error());
  auto request = user_signed_json(ctx, *key, profile->username, "/api/auth/issue-temp-password",
                                  write_body(IssueTempPasswordRequest{}));
  if (!request) return fail(request.error().display());
  auto reply = read_api_reply<IssueTempPasswordResponse>(ctx, *request, BanCheck::No, "response");
  if (!reply) return fail(reply.error().display());
  return page_json(*reply);
}

CommandOutcome login_account(const Context& ctx, std::string_view username) {
  auto key = device_key(ctx);
  if (!key) return fail(key.error());
  auto reply = challenge_login(ctx, *key, username);
  if (!reply) return fail(reply.error().display());
  return page_json(*reply);
}

}  // namespace zorvanel::api_client
