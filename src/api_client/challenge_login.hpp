// The challenge login: proves that this device holds the key registered for a user name
// and obtains a short-lived join ticket. Two user-signed requests: a challenge, whose
// nonce is signed ("login:" + nonce text as received), then the login with that
// signature. Writes nothing, logs nothing; the caller decides what to do with the answer.
#pragma once

#include <string_view>

#include "api_client/api_client.hpp"
#include "api_client/records.hpp"
#include "core/context.hpp"
#include "result/result.hpp"
#include "keystore/device_key.hpp"

namespace zorvanel::api_client {

// Blocking: run it on the run time's blocking pool.
Result<LoginResponse, ApiError> challenge_login(const Context& ctx, const keystore::DeviceKey& key,
                                                std::string_view username);

}  // namespace zorvanel::api_client
