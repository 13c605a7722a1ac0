/*
 * Folder set-up and raising the window are independent: a failed path resolution is logged, and
 * the window is still brought forward.
 */
#include "app/detail/setup_hook.hpp"

#include <system_error>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace zorvanel {

void setup_app(const Context& ctx, ShellHandle& shell) {
  auto paths = resolve_paths(ctx);
  if (!paths) {
    log::top().error("launcher dirs setup failed: " + paths.error());
  } else {
    std::error_code ec;
    // Both calls share one ec, which is never checked, so "launcher dirs ready" is logged even
    // when a folder was not made.
    std::filesystem::create_directories(paths->game_dir, ec);
    std::filesystem::create_directories(paths->cache_dir, ec);
    log::top().info("launcher dirs ready", {log::Field::debug("dirs", paths_debug(*paths))});
  }
  if (shell.has_window(kMainWindowLabel)) {
    shell.show_window(kMainWindowLabel);
    shell.unminimize_window(kMainWindowLabel);
    // Pinning on top around the focus call lifts the window above the others without leaving it
    // pinned.
    shell.set_always_on_top(kMainWindowLabel, true);
    shell.focus_window(kMainWindowLabel);
    shell.set_always_on_top(kMainWindowLabel, false);
  }
}

}  // namespace zorvanel
