/*
 * Builds the chat credentials by reading the profile file and then the device key from the
 * launcher's data folder, turning each layer's failure into a ChatError.
 */
#include "chat/chat_auth.hpp"

#include "api_client/account.hpp"
#include "api_client/profile.hpp"
#include "keystore/keystore.hpp"

namespace zorvanel::chat {

Result<ChatAuth, ChatError> load_chat_auth(const Context& ctx) {
  auto file = api_client::profile_path(ctx);
  if (!file) return fail(ChatError::crypto(file.error()));
  auto profile = api_client::load_profile(*file);
  if (!profile) return fail(ChatError::crypto(profile.error().display()));
  // The profile file was read but holds no profile, so the player has not signed in; this is kept
  // apart from read failures.
  if (!profile->has_value()) return fail(ChatError::profile_missing());

  auto root = api_client::launcher_root(ctx);
  if (!root) return fail(ChatError::crypto(root.error()));
  auto key = keystore::load_or_create_signing_key(ctx, *root);
  if (!key) return fail(ChatError::crypto(key.error().display()));
  return ChatAuth{std::move(key).value(), std::move((*profile)->username)};
}

}  // namespace zorvanel::chat
