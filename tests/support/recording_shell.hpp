// A recording fake of the desktop shell: it keeps, in order, every event sent (with the
// window it went to), every window operation, every opened address and every window
// created; it can be told to fail, and a window can be closed as the user would. Safe
// to use from any thread; the wait_for_* calls let a test wait for work done by tasks
// (with a generous guard timeout).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell_handle.hpp"
#include "support/recording_url_opener.hpp"

namespace zorvanel::test {

struct RecordedEvent {
  std::string window;  // the target window's label; empty when sent to all windows
  std::string name;
  std::string payload;  // the JSON text as sent
  bool operator==(const RecordedEvent&) const = default;
};

struct WindowOperation {
  std::string window;
  std::string operation;  // "show", "unminimize", "always_on_top=true", "always_on_top=false", "focus"
  bool operator==(const WindowOperation&) const = default;
};

class RecordingShell : public ShellHandle {
 public:
  // The windows that exist at the start (e.g. {"main"}).
  explicit RecordingShell(std::set<std::string, std::less<>> windows = {});

  // ---- ShellHandle ----
  void on_window_closed(WindowClosedListener listener) override;
  bool emit_all(std::string_view event, std::string payload_json) override;
  bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  void set_always_on_top(std::string_view label, bool on_top) override;
  void focus_window(std::string_view label) override;
  Status create_window(const WindowConfig& config) override;
  // Through the real opener's rule: only addresses it lets through are recorded.
  Status open_url(const std::string& url) override;

  // ---- What happened ----
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  std::vector<WindowOperation> window_operations() const;
  std::vector<std::string> opened_urls() const;
  std::vector<WindowConfig> created_windows() const;
  void clear();

  // Waits until at least n events (of any name, or of `name`) were recorded; false on
  // timeout.
  bool wait_for_events(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool wait_for_events_named(std::string_view name, std::size_t n,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // ---- Behaviour ----
  void add_window(std::string label);
  void remove_window(std::string_view label);
  // Closes a window as the user would: it is removed, then the window-closed listeners
  // are told its label on the calling thread (the shell's main thread, for the test).
  void close_window(std::string_view label);
  // Emits answer false (the event is still recorded).
  void set_emits_fail(bool fail);
  // The handler's start answers this text (empty: success); the address is still recorded.
  void set_open_url_error(std::string error);
  // create_window fails with this text (empty: success).
  void set_create_window_error(std::string error);

 private:
  void record_op(std::string_view label, std::string operation);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::set<std::string, std::less<>> windows_;
  std::vector<RecordedEvent> events_;
  std::vector<WindowOperation> operations_;
  std::vector<WindowConfig> created_;
  std::vector<WindowClosedListener> closed_listeners_;
  bool emits_fail_ = false;
  RecordingUrlOpener opener_;
  std::string create_window_error_;
};

}  // namespace zorvanel::test
