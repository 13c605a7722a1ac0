// The launcher's side of a benchmark: a context as the launcher builds it (its build
// settings, its run time, its role HTTP clients), pointed at a local server and trusting
// that server's CA the way tests do, and a shell that drops the events.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/build_settings.hpp"
#include "core/context.hpp"
#include "core/shell_handle.hpp"

namespace zorvanel::bench {

// A shell without windows: events go nowhere, window operations do nothing.
class QuietShell final : public ShellHandle {
 public:
  bool emit_all(std::string_view, std::string) override { return true; }
  bool emit_to(std::string_view, std::string_view, std::string) override { return true; }
  void on_window_closed(WindowClosedListener) override {}
  bool has_window(std::string_view) override { return false; }
  void show_window(std::string_view) override {}
  void unminimize_window(std::string_view) override {}
  void set_always_on_top(std::string_view, bool) override {}
  void focus_window(std::string_view) override {}
  Status create_window(const WindowConfig&) override { return fail("no windows in a benchmark"); }
  Status open_url(const std::string&) override { return fail("no URL opening in a benchmark"); }
};

// The release build's settings with the launcher server at `launcher_base_url`, the run
// time and shell given, `ca_pem` trusted besides the system's roots. Each context builds
// its own HTTP clients, so a new one starts without open connections.
inline std::unique_ptr<Context> launcher_context(Runtime& runtime, ShellHandle& shell,
                                                 const std::string& launcher_base_url, const std::string& ca_pem) {
  auto ctx = std::make_unique<Context>(release_build_settings(), shell, runtime);
  ctx->settings.launcher_base_url = launcher_base_url;
  ctx->extra_ca_pem = ca_pem;
  return ctx;
}

}  // namespace zorvanel::bench
