// The launcher's desktop shell: windows by label showing the embedded pages on the host's
// own origin, the page bridge (commands in, events out), the grant of the shell's own
// operations, the link interceptor and URL opening. Everything but the window system is
// shared by every host and kept inside the shell (shell/detail/: the window table, the
// bridge, the page serving, the main thread's turns). Its face is what a host and the
// composition root use: this entry, the configuration (shell/app_config.hpp), the backend a
// host implements (shell/window_backend.hpp), the host's guard (shell/host_guard.hpp), the
// posted-message channel (shell/web_message_channel.hpp) and the opener (shell/url_opener.hpp).
// A host implements the backend and its run_shell calls run_shell_on below; shell/gtk/ is
// the GTK/WebKitGTK host, shell/win/ the WebView2 one.
//
// Use:
//   auto config = shell::build_app_config(ui_config::embedded_pages());  // configuration thread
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
#include "shell/app_config.hpp"
#include "shell/url_opener.hpp"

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
  // Allow a WebDriver to drive the windows. Unset: the host decides (the GTK host: true
  // when the process was started with the argument "--automation").
  std::optional<bool> automation;
  // How long a window closed from its frame waits for its page to unload before it goes
  // anyway.
  std::chrono::milliseconds close_grace{2000};
};

// Builds the shell from the configuration on this platform's host, creates its windows,
// calls the set-up hook and runs the event loop on the calling thread (it becomes the main
// thread) until the last window closes. A window the user closes from its frame first lets
// its page unload (beforeunload, unload); a page that has not let go after the close grace
// loses its window anyway.
// Answers the exit code (0), or an error when the display cannot be opened or a
// configured window cannot be built. Call at most once per process.
Result<int> run_shell(const shell::AppConfig& config, ShellOptions options);

namespace shell {

class WindowBackend;

// What a host's run_shell does: the shell's window model on `backend` that lives until the
// process ends (worker threads may still hold its handle; their emissions fail once the loop
// has ended), started and run. Answers 0, or the error of the backend's start().
Result<int> run_shell_on(WindowBackend& backend, const AppConfig& config, ShellOptions options);

}  // namespace shell
}  // namespace zorvanel
