// The player's JEI bookmarks, kept on the game server per player and channel so that they
// follow the player from one computer to another: pulled and unpacked into the game
// folder's "config/jei/world" before each game, packed and pushed back after it. Neither
// direction ever fails Play: failures are only logged (target
// "zorvanel_launcher_lib::jei_sync"), and a pull that unpacked adds one log-panel line.
//
// The server's copy is one gzip-compressed tar archive at api_base_url +
// "/api/jei-bookmarks/" + the channel ("stable", "beta", "dev"), read with a user-signed
// GET (at most 2 MiB, what a push sends: a longer answer fails the pull, as `Http`) and
// replaced with a user-signed PUT ("Content-Type: application/gzip") of at most 2 MiB,
// after a game whose pull succeeded, found no copy or found one that cannot be read. A
// pulled archive is unpacked only inside the bookmark folder: entries that would leave it
// are skipped (see base/archive.hpp); local files it does not hold stay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/paths.hpp"
#include "base/archive.hpp"
#include "result/result.hpp"

namespace zorvanel {
struct Context;
}
namespace zorvanel::keystore {
class DeviceKey;
}

namespace zorvanel::jei_sync {

// The largest archive a push sends, and the most a pull reads.
inline constexpr std::size_t kPushCapBytes = 2 * 1024 * 1024;

// game_dir/config/jei/world; touches nothing on disk.
std::filesystem::path jei_world_dir(const std::filesystem::path& game_dir);

// The store's path for a channel: "/api/jei-bookmarks/" + "stable", "beta" or "dev".
std::string bookmark_store_path(Channel channel);

// Creates `folder` with its missing parents and unpacks the gzip-compressed tar archive
// into it; answers the number of entries accepted ("./" included, skipped ones not).
// Fails with the archive reader's error: its phase tells a broken archive (Read) from a
// folder that cannot be written (Write); entries unpacked before a failure stay.
Result<std::uint64_t, archive::Error> unpack_tar_gz(archive::ByteView archive, const std::filesystem::path& folder);

// What the pull before a game found. The push after the game replaces the server's copy
// when the local folder started from it, when the server had none, or when the server's
// copy arrived whole but cannot be read (kept, it would stop every later push): after a
// pull that failed otherwise the folder may lack what another computer pushed.
enum class PullOutcome {
  Pulled,      // the server's copy was unpacked over the local folder
  NoneYet,     // the server holds no copy for this player and channel yet (404)
  Unreadable,  // the server's copy arrived whole but is no readable archive
  Failed,      // the request or its answer failed, or the local folder could not be written
};

// Before a game: the server's copy of `username`'s bookmarks for the channel of `paths`,
// unpacked over the local folder. Never fails: a failure is logged and answered as
// PullOutcome::Failed, or Unreadable, which the log panel is told too ("[launcher] JEI
// закладки: копия на сервере не читается (...) — после игры её заменят локальные").
asio::awaitable<PullOutcome> pull_jei_bookmarks(const Context& ctx, const Paths& paths, std::string_view username,
                                                const keystore::DeviceKey& key);

// After a game: the local folder packed and sent to the server, unless the pull before the
// game failed (then a warning "jei push skipped: bookmarks were not pulled before the game"
// is logged and the log panel told "[launcher] JEI закладки не отправлены: перед игрой их
// не удалось получить с сервера"). Loads the device key itself; a missing key or folder
// ends it silently. Never fails.
asio::awaitable<void> push_jei_bookmarks(const Context& ctx, const Paths& paths, std::string username,
                                         PullOutcome pulled);

}  // namespace zorvanel::jei_sync
