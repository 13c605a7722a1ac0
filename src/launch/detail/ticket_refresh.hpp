// The join-ticket refresh: while the game runs, a fresh join ticket is obtained from the
// game server every 60 seconds (the same challenge login as at Play) and written to the
// ticket file in the game folder, so that a game that reconnects later still finds a
// valid ticket there. It stops by itself at its first check after the exit watcher has
// marked the game as ended. Everything it does only goes to the log, and never the
// ticket itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "launch/detail/game_process.hpp"
#include "launch/launch_timings.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::launch {

// Loads the device key from `root` once (a failure is a warning and ends the task), then
// until `running` is found false: waits `period`, checks again, and refreshes the ticket
// file in `game_dir`.
asio::awaitable<void> refresh_join_ticket(const Context& ctx, std::filesystem::path root,
                                          std::filesystem::path game_dir, std::string username, GameRunningFlag running,
                                          std::chrono::steady_clock::duration period = kTicketRefreshPeriod);

}  // namespace zorvanel::launch
