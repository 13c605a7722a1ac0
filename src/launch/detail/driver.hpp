// The game preparation driver: the last step of Play. From the verified manifest and the
// player's join ticket it makes the channel's game folder ready to run the modded game
// (Java runtime, NeoForge, vanilla version files and client, libraries, assets, the
// game's options file), opens the local TLS tunnel when the manifest asks for one, writes
// the server list, builds the command line and starts the game with its output piped to
// the log panel. A game that has already ended after its first 2 seconds fails the
// launch; one that still runs is handed to the exit watcher and the ticket refresh.
//
// Progress (through emit_progress): "java" 91.0, then the steps' own stages ("neoforge",
// "mc", "libs", "assets"), and "spawn" 99.0 "Запуск Minecraft…" before the start.
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "api_client/profile.hpp"
#include "core/paths.hpp"
#include "result/result.hpp"
#include "jei_sync/jei_sync.hpp"
#include "launch/launch_timings.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::launch {

// The early-exit failure: "MC exited immediately, code Some(1)".
std::string exited_immediately_text(std::optional<int> code);

// Prepares and starts the game. Succeeds once the game runs; fails with the failing
// step's own text (the Play pipeline adds "launch: "). `bookmarks` is what the pull before
// it found: it decides whether the bookmarks are pushed after the game.
asio::awaitable<Status> launch_game(const Context& ctx, const Paths& paths, const manifest::Manifest& manifest,
                                    const api_client::Session& session, jei_sync::PullOutcome bookmarks,
                                    LaunchTimings timings = {});

}  // namespace zorvanel::launch
