// The set-up hook: runs once on the main thread after the shell has created the
// configured windows and before events flow. It prepares the data folder and the current
// channel's folders, then brings the main window to the front. It never stops start-up.
#pragma once

#include "core/context.hpp"
#include "core/shell_handle.hpp"

namespace zorvanel {

inline constexpr std::string_view kMainWindowLabel = "main";

// Resolves the paths (a first start creates the data folder and "settings.json"),
// creates the game and cache folders and logs "launcher dirs ready" with the paths, or
// logs "launcher dirs setup failed: {}"; then shows, un-minimises, pins on top, focuses
// and unpins the window "main" when it exists. Every failure is only logged or dropped.
void setup_app(const Context& ctx, ShellHandle& shell);

}  // namespace zorvanel
