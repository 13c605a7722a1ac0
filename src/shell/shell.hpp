// The launcher's desktop shell on GTK 3 and WebKitGTK: windows by label showing the
// embedded pages on the application's own origin, the page bridge (commands in, events
// out), the grant of the shell's own operations, the link interceptor and URL opening.
//
// Use:
//   auto ctx = build_app_context(embedded_pages());          // on the configuration thread
//   ShellOptions opts;
//   opts.setup = [&](ShellHandle& shell) { ... };            // main thread, before commands
//   opts.commands = [&](Invocation&& call) { ...; return true; };
//   auto code = run_shell(*ctx, std::move(opts));            // until the last window closes
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_handle.hpp"
#include "base/result.hpp"
#include "ui_config/app_context.hpp"

namespace zorvanel {

// Opens an address outside the application: the desktop's default handler in the
// launcher, a recorder in tests. Called on any thread. Empty text on success, else the
// error text.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::string open(const std::string& url) = 0;
};

// The desktop's default handler (GIO's default application for the URI scheme, started
// with an argument vector; no shell is involved).
std::shared_ptr<UrlOpener> desktop_url_opener();

// Records every address instead of opening it.
class RecordingUrlOpener : public UrlOpener {
 public:
  std::string open(const std::string& url) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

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
};

// The application's own origin, where the embedded pages are served.
inline constexpr const char* kAppScheme = "zorvanel";
inline constexpr const char* kAppOrigin = "zorvanel://localhost";

// Builds the shell from the configuration, creates its windows, calls the set-up hook and
// runs the event loop on the calling thread (it becomes the main thread) until the last
// window closes. A window the user closes from its frame first lets its page unload
// (beforeunload, unload); a page that has not let go after 2 s loses its window anyway.
// Answers the exit code (0), or an error when the display cannot be opened or a
// configured window cannot be built. Call at most once per process.
Result<int> run_shell(const AppContext& context, ShellOptions options);

// Whether the process's command line holds "--automation".
bool automation_requested();

}  // namespace zorvanel
