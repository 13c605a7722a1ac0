// The window system under the shell: the few calls a host implements (WindowBackend) and
// what the host reports back to the shell (WindowEvents). The shell's window table
// (shell/detail/window_table.hpp) decides everything a window does: its label, its pages and their
// numbers, the pages an event reaches, the start-up scripts of its pages, the close
// sequence and the rule for a second window with a label in use. A host only carries out
// what it is asked and tells what its window system did; it keeps no policy of its own.
// The GTK/WebKitGTK host (shell/gtk) is one; a Win32/WebView2 host is another.
//
// How a host plugs in:
//   class MyBackend final : public shell::WindowBackend { ... every call below ... };
//   Result<int> run_shell(const shell::AppConfig& config, ShellOptions options) {
//     MyBackend backend;
//     return shell::run_shell_on(backend, config, std::move(options));  // shell/shell.hpp
//   }
// run_shell_on calls start() once, creates the configured windows (create_window, then
// load_page), runs the set-up hook and then run_loop() until the last window is gone.
// From start() on, the host reports to the WindowEvents it was given:
//   - every page request on its origin: page_requested(uri), answered at once;
//   - every navigation of a window's web view before it happens: navigation_allowed();
//     a refused one does not happen;
//   - a page's request for a window of its own (window.open, a link with a target): the
//     host opens none and reports the address (new_window_requested), which the shell
//     opens outside by the pages' opening rule, or not at all;
//   - a document's load starting (load_started) and committing (page_committed);
//   - every message a page posts to the shell, with the sender's address and a way to
//     answer it (page_message);
//   - a close asked for by the user or the window manager, or by the page itself
//     (close_requested): the host closes nothing by itself, the shell answers with
//     load_blank, hide and, in the end, destroy;
//   - the end of a window, whatever caused it (window_destroyed), after which the id is
//     never used again.
//
// Threads: the shell calls everything on the main thread (the one running run_loop),
// except post(), which any thread may call. The host reports on the main thread. A report
// may come from inside a call of the shell (destroy() may report window_destroyed before
// it returns); the shell never calls destroy() from inside a report about the same window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "shell/startup_scripts.hpp"

namespace zorvanel::shell {

// A window as the shell numbers it: given by the shell at create_window, never reused.
using WindowId = std::uint64_t;
using TimerId = std::uint64_t;

// What start() gets: the product data a host may show (e.g. to an automation session),
// the default icon of every window, and whether a WebDriver may drive the windows.
struct HostSettings {
  std::string product_name;  // "Zorvanel Launcher"
  unsigned version_major = 0;
  unsigned version_minor = 0;
  unsigned version_patch = 0;
  int icon_width = 0;  // 0: no icon
  int icon_height = 0;
  std::span<const std::uint8_t> icon_rgba;  // icon_width * icon_height * 4 bytes, 8-bit RGBA
  // Unset: the host decides (the GTK host looks for "--automation" on the command line).
  std::optional<bool> automation;
};

// What start() answers.
struct HostInfo {
  // The origin the host serves the embedded pages on, e.g. "zorvanel://localhost": every
  // page address the shell gives is this, "/" and a path; only its pages may call the shell.
  std::string origin;
  // The web view's version, as the page's shell-version query answers it ("2.50.6").
  std::string engine_version;
};

// A new top-level window with one web view.
struct WindowSettings {
  std::string label;  // for the host's log lines; the shell owns the labels
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  int min_width = 0;  // 0 x 0: no minimum
  int min_height = 0;
  // Put into every document of this window's top frame before its own scripts run, in
  // this order, whatever the page's security policy says. A host whose web view carries
  // page messages in its own way puts its own channel script before them.
  std::span<const StartupScript> scripts;
};

// The answer to a request for a page file on the host's origin.
struct PageResponse {
  int status = 404;  // 200 with the body, or 404 without one
  std::string reason = "Not Found";
  std::string content_type;
  // Sent as the "Content-Security-Policy" header when not empty (HTML pages).
  std::string security_policy;
  std::vector<std::uint8_t> body;
};

// Settles one page message. While the loop runs the shell calls it exactly once, on the
// main thread: with the reply envelope when the document that asked is still shown (or
// still unloading), or with nullopt when it is gone (the host then only lets go of what it
// holds for it). A reply still open when the loop ends is dropped uncalled, on any thread:
// whatever must be released on the main thread is released by the call, not by the
// reply's destruction.
using PageReply = std::function<void(std::optional<std::string> envelope)>;

enum class CloseRequest {
  Frame,  // the user or the window manager (the frame's button, Alt+F4): the page may object
  Page,   // the page closed its window (its script, or a WebDriver's close): it has let go
};

// What a host reports to the shell. Implemented by the shell (shell/detail/shell_core.hpp).
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;

  // A request for `uri` on the host's origin (or any other address the web view asks
  // the host's scheme for). Any thread; answers at once.
  virtual PageResponse page_requested(std::string_view uri) = 0;
  // Whether the window's web view may go to `uri` (a link, a script's navigation, a file
  // dropped on the window). Only the application's own pages are shown.
  virtual bool navigation_allowed(WindowId window, std::string_view uri) = 0;
  // A new document's load started in the window's top frame (the page shown so far let go).
  virtual void load_started(WindowId window) = 0;
  // A new document committed in the window's top frame: `uri` is its address. From here
  // on the page's messages are this document's.
  virtual void page_committed(WindowId window, std::string_view uri) = 0;
  // A message text the window's page posted to the shell. `sender_uri` is the address of
  // the document that posted it: as the web view names the message's source, or, when
  // the web view does not say, the document committed last in the window's top frame.
  virtual void page_message(WindowId window, std::string_view sender_uri, std::string_view text, PageReply reply) = 0;
  // Someone asked for the window to close. The host has closed nothing.
  virtual void close_requested(WindowId window, CloseRequest from) = 0;
  // The window is gone, whatever ended it (destroy(), the window system, the display).
  virtual void window_destroyed(WindowId window) = 0;
  // The page asked for a window of its own for `uri` (a link with a target, window.open):
  // the host opened none. The shell opens the address in the desktop's handler when the
  // pages' opening rule lets it through (UrlOpener::open_from_page), else nowhere.
  virtual void new_window_requested(WindowId window, std::string_view uri) = 0;
  // A WebDriver session asks for a browsing context: the window whose web view it gets,
  // or nothing to refuse. The host then hands that window's web view over.
  virtual std::optional<WindowId> automation_window() = 0;
};

// What a host carries out for the shell. Main thread, except post().
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // Opens the window system (the display, the web view's context, the page scheme on its
  // origin, the default icon). Called once, before anything else. The error is the
  // shell's text ("shell: cannot open the display").
  virtual Result<HostInfo> start(WindowEvents& events, const HostSettings& settings) = 0;

  // Creates a visible top-level window with its web view, loading nothing yet. Resizable,
  // with the system frame, placed by the system; the icon is the default one. The error is
  // the shell's text; nothing remains of a window that failed. A host whose web view comes
  // up later carries out what it is asked for the window meanwhile once the view is there.
  virtual Status create_window(WindowId window, const WindowSettings& settings) = 0;
  // The web view goes to `url` (the host's origin, "/" and a page path).
  virtual void load_page(WindowId window, const std::string& url) = 0;
  // The web view leaves its page for an empty document of the host's origin, so that the
  // page runs its beforeunload and, when it lets go, its pagehide and unload handlers,
  // while its messages still arrive. The host reports load_started when the page let go
  // and page_committed when the empty document is in.
  virtual void load_blank(WindowId window) = 0;
  // Runs `script` in the window's top document; its result is not awaited.
  virtual void run_script(WindowId window, std::string_view script) = 0;

  virtual void show(WindowId window) = 0;
  // Takes the window off the screen at once; it stays (hidden) until destroy().
  virtual void hide(WindowId window) = 0;
  virtual void unminimize(WindowId window) = 0;
  virtual void set_always_on_top(WindowId window, bool on_top) = 0;
  // Raises the window and gives its web view the keyboard focus.
  virtual void focus(WindowId window) = 0;
  // Ends the window and its web view now; the host reports window_destroyed.
  virtual void destroy(WindowId window) = 0;

  // Runs the event loop on the calling thread until quit().
  virtual void run_loop() = 0;
  virtual void quit() = 0;
  // Any thread: runs `job` on the main thread, jobs in the order they were posted. A job
  // posted before run_loop runs once the loop does; after quit() it may never run.
  virtual void post(std::function<void()> job) = 0;
  // Calls `fire` once on the main thread after `delay`, unless cancelled first.
  virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // Cancelling a timer that fired or was cancelled already does nothing.
  virtual void cancel_timer(TimerId timer) = 0;
};

}  // namespace zorvanel::shell
