// The player's chat credentials: the device key and the profile's user name, read afresh
// from disk for every operation and never cached. The stream task keeps its own copy.
#pragma once

#include <string>

#include "core/context.hpp"
#include "result/result.hpp"
#include "chat/chat_error.hpp"
#include "keystore/device_key.hpp"

namespace zorvanel::chat {

struct ChatAuth {
  keystore::DeviceKey key;
  std::string username;  // as stored in the profile: sent unchanged as "X-User"
};

// Reads "profile.json" and the key store of the data folder (creating the device key when
// the folder holds none). No profile: ProfileMissing; any other failure: Crypto with the
// failing layer's text ("io: ...", "json: ...", "dpapi: ...", the data folder's error).
Result<ChatAuth, ChatError> load_chat_auth(const Context& ctx);

}  // namespace zorvanel::chat
