// What the launcher's own code sees of the desktop shell: events to the pages, the window
// operations it needs, the native URL opening, and the shape of a page command.
// The shell (src/shell, on any window host) implements it; tests use a recording fake.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "result/result.hpp"

namespace zorvanel {

// Sends named events with a JSON payload to the pages. Safe to call from any thread;
// delivery happens on the main thread in the order of the calls. A false answer means
// the emission failed; callers ignore it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit_all(std::string_view event, std::string payload_json) = 0;
  virtual bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) = 0;
};

struct WindowConfig {
  std::string label;
  std::string page;  // embedded page path, e.g. "chat.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

// Told the label of a window once it is gone, whatever closed it (the user, its page, the
// shell). Called on the main thread; the window no longer exists by then. Keep it short:
// start work elsewhere rather than wait in it.
using WindowClosedListener = std::function<void(std::string_view label)>;

// The running shell. Window operations may be asked from any thread; they are carried
// to the main thread. A window operation on a missing label does nothing.
class ShellHandle : public EventSink {
 public:
  // Adds a listener told of every window that closes from now on; it stays for the life
  // of the shell. Callable from any thread.
  virtual void on_window_closed(WindowClosedListener listener) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void unminimize_window(std::string_view label) = 0;
  virtual void set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual void focus_window(std::string_view label) = 0;
  // Creates a window showing an embedded page; the error is the shell's text.
  virtual Status create_window(const WindowConfig& config) = 0;
  // Opens an address with the desktop's default handler: only an absolute http or https
  // address (the shell's UrlOpener rule); anything else is refused and nothing is started.
  // The error is the shell's text.
  virtual Status open_url(const std::string& url) = 0;
};

// One page command as the shell hands it over.
struct Invocation {
  std::string command;
  std::string args_json;       // the argument object as JSON text
  bool bytes_payload = false;  // arguments came as raw bytes instead of an object
  std::string window_label;    // the calling window
  // Settles the page's promise exactly once, from any thread: ok with the result's JSON
  // text, or not ok with the error as a JSON value (normally a string).
  std::function<void(bool ok, std::string json)> respond;
};

// Answers false when the name is not one of the launcher's commands; the shell then
// rejects the promise with "Command {} not found".
using CommandHandler = std::function<bool(Invocation&&)>;

// Runs once on the main thread after the configured windows exist, before events flow.
using SetupHook = std::function<void(ShellHandle&)>;

}  // namespace zorvanel
