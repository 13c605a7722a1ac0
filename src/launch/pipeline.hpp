// Play: the body of the page command "sync_and_launch". It brings the current channel's
// game folder in step with the channel's signed manifest, makes sure the player is signed
// in on this device, pulls the player's JEI bookmarks, obtains a join ticket from the
// game server and starts the game. It answers once the game runs, not when it ends.
//
// Progress: "manifest" 0.0, "mods" 5.0, the sync's own steps, "auth" 90.0, the game
// preparation's steps, and "done" 100.0 "Minecraft запущен". The first failing step ends
// Play with its text: the paths' own text, "manifest: {}", "sync: {}", the sign-in text
// "не авторизован — зарегистрируйся или войди", the profile's and the device key's own
// texts, "login: {}" (the challenge or the login), "launch: {}". Nothing is undone. One
// Play runs at a time.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "core/command.hpp"
#include "result/result.hpp"
#include "launch/launch_timings.hpp"

namespace zorvanel::launch {

inline constexpr std::string_view kNotSignedInText = "не авторизован — зарегистрируйся или войди";
// A second Play while one runs (from its start until it answers) is refused at once with
// this text, and touches nothing. A game that is still running after its Play answered
// refuses nothing.
inline constexpr std::string_view kPlayAlreadyRunningText = "запуск уже идёт — дождись его окончания";

asio::awaitable<Status> run_launch_pipeline(const Context& ctx, LaunchTimings timings = {});

// "sync_and_launch": no arguments; null once the game runs, else the failure text.
asio::awaitable<CommandOutcome> sync_and_launch_command(CommandCall& call);

}  // namespace zorvanel::launch
