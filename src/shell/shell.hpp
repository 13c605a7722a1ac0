// The launcher's desktop shell on GTK 3 and WebKitGTK: windows by label showing the
// embedded pages on the application's own origin, the page bridge (commands in, events
// out), the grant of the shell's own operations, the link interceptor and URL opening.
// The bridge itself (shell/bridge.hpp) and the opener's rule (shell/url_opener.hpp) know
// nothing of GTK; shell/gtk/ holds the windows and the web views.
//
// Use:
//   auto config = build_app_context(embedded_pages());          // on the configuration thread
//   ShellOptions opts;
//   opts.setup = [&](ShellHandle& shell) { ... };            // main thread, before commands
//   opts.commands = [&](Invocation&& call) { ...; return true; };
//   auto code = run_shell(*config, std::move(opts));            // until the last window closes
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "core/shell_handle.hpp"
#include "result/result.hpp"
#include "shell/bridge.hpp"
#include "shell/url_opener.hpp"
#include "ui_config/app_context.hpp"

namespace zorvanel {

struct ShellOptions {
  // Runs once on the main thread after the configured windows exist and before any page
  // command is handled. The handle stays valid until run_shell returns; keep it in the
  // launcher's context from here.
  SetupHook setup;
  // Every page command that is not one of the shell's own ("shell:...").
  CommandHandler commands;
  // Page-side and native openings; null means desktop_url_opener().
  std::shared_ptr<UrlOpener> url_opener;
  // Allow WebKitWebDriver to drive the windows. Unset: true when the process was started
  // with the argument "--automation".
  std::optional<bool> automation;
  // How long a window closed from its frame waits for its page to unload before it goes
  // anyway.
  std::chrono::milliseconds close_grace{2000};
};

// The application's own origin, where the embedded pages are served.
inline constexpr const char* kAppScheme = shell::kAppScheme;
inline constexpr const char* kAppOrigin = shell::kAppOrigin;

// Builds the shell from the configuration, creates its windows, calls the set-up hook and
// runs the event loop on the calling thread (it becomes the main thread) until the last
// window closes. A window the user closes from its frame first lets its page unload
// (beforeunload, unload); a page that has not let go after the close grace loses its
// window anyway.
// Answers the exit code (0), or an error when the display cannot be opened or a
// configured window cannot be built. Call at most once per process.
Result<int> run_shell(const ui_config::AppContext& context, ShellOptions options);

// Whether the process's command line holds "--automation".
bool automation_requested();

}  // namespace zorvanel
