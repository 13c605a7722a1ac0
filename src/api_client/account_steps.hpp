// Steps the account operations and Play share, each failing with the text the page shows.
// The forms taking a Context resolve the data folder afresh; the forms taking `root` use
// the data folder of Paths already resolved (Play's).
#pragma once

#include <filesystem>
#include <string_view>

#include "api_client/profile.hpp"
#include "core/command.hpp"
#include "core/context.hpp"
#include "result/result.hpp"
#include "keystore/device_key.hpp"

namespace zorvanel::api_client {

// The device key in the data folder, made on first use.
Result<keystore::DeviceKey> device_key(const Context& ctx);
Result<keystore::DeviceKey> device_key(const Context& ctx, const std::filesystem::path& root);

// The stored profile; `missing_text` when there is none.
Result<Profile> signed_in_profile(const Context& ctx, std::string_view missing_text);
Result<Profile> signed_in_profile(const std::filesystem::path& root, std::string_view missing_text);

// Writes the profile of a completed sign-in.
Status store_profile(const Context& ctx, const Profile& profile);

}  // namespace zorvanel::api_client
