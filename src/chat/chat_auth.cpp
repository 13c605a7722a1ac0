#include "chat/chat_auth.hpp"

#include "api_client/profile.hpp"
#include "app/paths.hpp"
#include "keystore/keystore.hpp"

namespace zorvanel::chat {

Result<ChatAuth, ChatError> load_chat_auth(const Context& ctx) {
  auto data_dir = resolve_data_dir(ctx);
  if (!data_dir) return fail(ChatError::crypto(data_dir.error()));

  auto profile = api::load_profile(*data_dir / "profile.json");
  if (!profile) return fail(ChatError::crypto(profile.error().display()));
  if (!profile->has_value()) return fail(ChatError::profile_missing());

  auto key = keystore::load_or_create_signing_key(*data_dir);
  if (!key) return fail(ChatError::crypto(key.error().display()));
  return ChatAuth{std::move(key).value(), std::move((*profile)->username)};
}

}  // namespace zorvanel::chat
