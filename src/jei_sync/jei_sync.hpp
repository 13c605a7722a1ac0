// The player's JEI bookmarks, kept on the game server per player and channel so that they
// follow the player from one computer to another: pulled and unpacked into the game
// folder's "config/jei/world" before each game, packed and pushed back after it. Neither
// direction ever fails Play: failures are only logged.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/paths.hpp"

namespace zorvanel {
struct Context;
}
namespace zorvanel::keystore {
class DeviceKey;
}

namespace zorvanel::jei {

// Before a game: the server's copy of `username`'s bookmarks for the channel of `paths`,
// unpacked over the local folder. Never fails.
asio::awaitable<void> pull_jei_bookmarks(const Context& ctx, const Paths& paths, std::string_view username,
                                         const keystore::DeviceKey& key);

// After a game: the local folder packed and sent to the server. Loads the device key
// itself. Never fails.
asio::awaitable<void> push_jei_bookmarks(const Context& ctx, const Paths& paths, std::string username);

}  // namespace zorvanel::jei
