// The two request signatures of the game server's API. Both cover one canonical text:
//   METHOD " " PATH "\n" TIMESTAMP "\n" lower-case hex SHA-256 of the body
// with the path alone (no host, no query) and the timestamp in whole Unix seconds.
// The user signature (Ed25519 with the device key, base64) travels in "X-User", "X-TS",
// "X-Sig"; the launcher signature (HMAC-SHA256 under the build's launcher key, hex) in
// "X-Launcher-TS", "X-Launcher-Sig". A request with both uses one timestamp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "base/crypto.hpp"
#include "base/http.hpp"
#include "result/result.hpp"
#include "keystore/device_key.hpp"

namespace zorvanel::api_client {

using Header = http::Header;
using LauncherKey = std::array<std::uint8_t, 32>;

// The text both signatures cover.
std::string canonical_request_text(std::string_view method, std::string_view path, std::uint64_t timestamp,
                                   crypto::ByteView body);

// The user signature: 88 characters of padded base64. Fails only when the signing
// library runs out of memory (callers report it as their "crypto: {}" error).
Result<std::string> sign_request(const keystore::DeviceKey& key, std::string_view method, std::string_view path,
                                 std::uint64_t timestamp, crypto::ByteView body);

// The launcher signature: 64 lower-case hex digits. The key is the build setting
// `launcher_hmac_key`, checked to be 64 hex digits when the launcher is built; it is
// never logged.
std::string sign_launcher_request(const LauncherKey& key, std::string_view method, std::string_view path,
                                  std::uint64_t timestamp, crypto::ByteView body);

// Whole seconds since 1970-01-01 UTC, truncated; 0 for a clock before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);
// The timestamp of a request: the launcher's clock (Context::clock) read once.
std::uint64_t request_timestamp(const WallClock& clock);

// The headers of each signature, in the order they are sent.
std::vector<Header> launcher_signature_headers(const LauncherKey& key, std::string_view method, std::string_view path,
                                               std::uint64_t timestamp, crypto::ByteView body);
Result<std::vector<Header>> user_signature_headers(const keystore::DeviceKey& key, std::string_view username,
                                                   std::string_view method, std::string_view path,
                                                   std::uint64_t timestamp, crypto::ByteView body);

}  // namespace zorvanel::api_client
