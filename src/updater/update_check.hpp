// The update check: reads the release feed "updates.json" from the launcher server and
// turns it into the UpdateInfo the main page shows. The installation runs it again to
// get the authoritative record before it downloads anything.
//
// Failures: "http: {}" (no connection, TLS, the 10 s time-out before the answer's head),
// "server: updates.json {code} {reason}" (a status outside 200-299; its body is not read),
// "server: updates.json too large: ..." and "server: updates.json exceeded ..." (a body
// above kFeedSizeCap), "parse: error decoding response body" (a body that is not a valid
// feed) and "parse: {}" with the client's text when receiving the body fails.
#pragma once

#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/command.hpp"
#include "core/context.hpp"
#include "result/result.hpp"
#include "updater/signed_fetch_error.hpp"
#include "updater/update_records.hpp"

namespace zorvanel::updater {

// What the release feed may bring into memory: a few kilobytes per release with its notes.
// A larger announced length fails at once with "server: updates.json too large: {} bytes
// (cap 4 MiB)", a longer body with "server: updates.json exceeded 4 MiB cap mid-stream"
// when it passes the cap.
inline constexpr std::uint64_t kFeedSizeCap = 4 * 1024 * 1024;

// What the feed's top-level `url` and `sig` are to this system. They name the Windows
// package: a Windows launcher takes them when the feed has no entry under its key; any
// other system never does, since installing them would leave a launcher that cannot start.
enum class TopLevelPackage { Ours, Foreign };

// The record for a feed: `available` when the feed's version ranks above `own_version`,
// the releases newer than it oldest first, and the package of `package_key` when the
// feed's `platforms` has that key (exactly), else the feed's own `url` and `sig` when
// `top_level` is Ours. With no package for this system (no entry and a Foreign top level)
// the record names none and offers no update: `available` is false.
UpdateInfo update_info_from_feed(const UpdateManifest& feed, std::string_view own_version, std::string_view package_key,
                                 TopLevelPackage top_level);

// Reads the feed and answers its record, measured against the launcher's own version and
// for this system's package key. Blocks on the network: call it on the blocking pool.
Result<UpdateInfo, SignedFetchError> fetch_update_info_now(const Context& ctx);

// The same as a task: the transfer runs on the run time's blocking pool.
asio::awaitable<Result<UpdateInfo, SignedFetchError>> fetch_update_info(Context& ctx);

// "check_for_update" {} -> UpdateInfo
asio::awaitable<CommandOutcome> check_for_update_command(CommandCall& call);

}  // namespace zorvanel::updater
