/*
 * Runs the account operations on files under the data folder, on the device's signing key and on
 * signed server requests. Paths are resolved afresh from the context on each call; profile.json
 * holds the signed-in account, and the key store sits in the same folder. Registration and claim
 * share one sequence: load or create the device key, send a launcher-signed body carrying its
 * public key and fingerprint, read the reply, then store the profile. Issuing a one-time password
 * needs a stored profile and signs as that user, while the login hands off to the challenge login.
 * TRY passes each failure up unchanged.
 */
#include "api_client/account.hpp"
#include "api_client/account_steps.hpp"

#include <functional>

#include "api_client/api_client.hpp"
#include "api_client/challenge_login.hpp"
#include "api_client/detail/fingerprint.hpp"
#include "api_client/profile.hpp"
#include "api_client/records.hpp"
#include "api_client/signatures.hpp"
#include "core/paths.hpp"
#include "base/fs.hpp"
#include "keystore/keystore.hpp"

namespace zorvanel::api_client {

Result<std::filesystem::path> launcher_root(const Context& ctx) { return TRY(resolve_paths(ctx)).root; }

// Resolves the paths each time, so a caller that needs both this and launcher_root, as logout
// does, resolves them twice.
Result<std::filesystem::path> profile_path(const Context& ctx) { return TRY(launcher_root(ctx)) / "profile.json"; }

Result<keystore::DeviceKey> device_key(const Context& ctx) { return device_key(ctx, TRY(launcher_root(ctx))); }

// Takes the folder already resolved, and may create the key there on first use.
Result<keystore::DeviceKey> device_key(const Context& ctx, const std::filesystem::path& root) {
  return TRY(keystore::load_or_create_signing_key(ctx, root));
}

Result<Profile> signed_in_profile(const Context& ctx, std::string_view missing_text) {
  return signed_in_profile(TRY(launcher_root(ctx)), missing_text);
}

Result<Profile> signed_in_profile(const std::filesystem::path& root, std::string_view missing_text) {
  std::optional<Profile> profile = TRY(load_profile(root / "profile.json"));
  // A missing file is not an error from load_profile, but it becomes one here with the caller's
  // text; read errors pass up as they are.
  if (!profile) return fail(std::string(missing_text));
  return std::move(*profile);
}

Status store_profile(const Context& ctx, const Profile& profile) {
  const std::filesystem::path file = TRY(profile_path(ctx));
  TRY(save_profile(ctx, file, profile));
  return {};
}

CommandOutcome get_profile(const Context& ctx) {
  const std::filesystem::path path = TRY(profile_path(ctx));
  std::optional<Profile> profile = TRY(load_profile(path));
  // When there is no profile, the page gets null rather than an error.
  if (!profile) return null_result();
  return profile_json(*profile, false);
}

CommandOutcome get_session(const Context& ctx) {
  // Only reads: the data folder without loading (and perhaps migrating) the settings.
  const std::filesystem::path root = TRY(resolve_data_dir(ctx));
  auto session = TRY(load_session(root / "session.json"));
  if (!session) return null_result();
  return session_json(*session);
}

CommandOutcome logout(const Context& ctx) {
  const std::filesystem::path path = TRY(profile_path(ctx));
  const std::filesystem::path root = TRY(launcher_root(ctx));
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (!ec) {
    // If remove answers false without an error, nothing was there, and that is not a failure; only
    // a real error stops the call before the key store is touched.
    if (!std::filesystem::remove(path, ec) && ec) return fail("io: " + fs::error_text(ec));
  }
  // The key store is deleted whether or not a profile file existed.
  TRY(keystore::delete_keystore(ctx, root));
  return null_result();
}

namespace {

using BodyMaker = std::function<std::string(const std::string& pubkey_b64, const std::string& fingerprint)>;

// Registration and claim: the same steps around different bodies.
CommandOutcome bind_device(const Context& ctx, std::string path, const BodyMaker& make_body) {
  const keystore::DeviceKey key = TRY(device_key(ctx));
  const ApiRequest request =
      launcher_signed_json(ctx, std::move(path), make_body(key.pubkey_b64(), device_fingerprint()));
  // Registration and claim both ask for the ban check.
  const RegisterResponse reply = TRY(read_api_reply<RegisterResponse>(ctx, request, BanCheck::Yes, "response"));

  const Profile profile{reply.username, reply.uuid, key.pubkey_b64(), reply.server,
                        static_cast<std::int64_t>(request_timestamp(ctx.clock))};
  // The profile is written only after a good reply, so a failed request leaves any stored profile
  // as it was.
  TRY(store_profile(ctx, profile));
  return page_json(reply);
}

}  // namespace

CommandOutcome register_account(const Context& ctx, std::string_view username, std::string_view password) {
  // The lambda holds the views by reference; bind_device calls it before it returns.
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
  const Profile profile = TRY(signed_in_profile(ctx, "profile.json не найден — войди заново"));
  const keystore::DeviceKey key = TRY(device_key(ctx));
  const ApiRequest request = TRY(user_signed_json(ctx, key, profile.username, "/api/auth/issue-temp-password",
                                                  write_body(IssueTempPasswordRequest{})));
  return page_json(TRY(read_api_reply<IssueTempPasswordResponse>(ctx, request, BanCheck::No, "response")));
}

CommandOutcome login_account(const Context& ctx, std::string_view username) {
  const keystore::DeviceKey key = TRY(device_key(ctx));
  return page_json(TRY(challenge_login(ctx, key, username)));
}

}  // namespace zorvanel::api_client
