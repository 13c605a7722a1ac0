// Steps the account operations share, each failing with the text the page shows.
#pragma once

#include <string_view>

#include "api_client/profile.hpp"
#include "core/command.hpp"
#include "core/context.hpp"
#include "result/result.hpp"
#include "keystore/device_key.hpp"

namespace zorvanel::api_client {

// The device key in the data folder, made on first use.
Result<keystore::DeviceKey> device_key(const Context& ctx);

// The stored profile; `missing_text` when there is none.
Result<Profile> signed_in_profile(const Context& ctx, std::string_view missing_text);

// Writes the profile of a completed sign-in.
Status store_profile(const Context& ctx, const Profile& profile);

}  // namespace zorvanel::api_client
