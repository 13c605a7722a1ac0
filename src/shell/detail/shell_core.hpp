// The running shell without a window system, on whichever host backend carries out its
// windows: the window table (shell/detail/window_table.hpp), the page bridge (shell/detail/bridge.hpp), the
// serving of the embedded pages and the main thread's turns (shell/detail/turn_queue.hpp). It is
// the ShellHandle the launcher's code sees and the WindowEvents its host reports to.
//
// Threads: the ShellHandle calls may come from any thread (window operations are carried
// to the main thread, events are delivered there in the order they were sent); start(),
// run() and every WindowEvents report belong to the main thread: the thread that built it.
//
// Use (what a host's run_shell does, through run_shell_on):
//   shell::ShellCore core(backend, config, std::move(options));
//   if (Status started = core.start(); !started) return fail(started.error());
//   core.run();  // until the last window is gone
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/shell_handle.hpp"
#include "result/result.hpp"
#include "shell/app_config.hpp"
#include "shell/detail/bridge.hpp"
#include "shell/detail/turn_queue.hpp"
#include "shell/detail/window_table.hpp"
#include "shell/shell.hpp"
#include "shell/window_backend.hpp"

namespace zorvanel::shell {

class ShellCore final : public ShellHandle, public WindowEvents {
 public:
  // `backend` and `config` must outlive the shell.
  ShellCore(WindowBackend& backend, const AppConfig& config, ShellOptions options);
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Opens the host, creates the configured windows and runs the set-up hook. The error is
  // the shell's text: the host's, or a configured window's that could not be built.
  Status start();
  // Runs the host's loop until the last window is gone (at once when none is open), then
  // takes no more work from other threads.
  void run();

  // ---- ShellHandle, callable from any thread ----
  bool emit_all(std::string_view event, std::string payload_json) override;
  bool emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  void on_window_closed(WindowClosedListener listener) override;
  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  void set_always_on_top(std::string_view label, bool on_top) override;
  void focus_window(std::string_view label) override;
  Status create_window(const WindowConfig& config) override;
  Status open_url(const std::string& url) override;

  // ---- WindowEvents, from the host ----
  PageResponse page_requested(std::string_view uri) override;
  bool navigation_allowed(WindowId window, std::string_view uri) override;
  void load_started(WindowId window) override;
  void page_committed(WindowId window, std::string_view uri) override;
  void page_message(WindowId window, std::string_view sender_uri, std::string_view text, PageReply reply) override;
  void close_requested(WindowId window, CloseRequest from) override;
  void window_destroyed(WindowId window) override;
  void new_window_requested(WindowId window, std::string_view uri) override;
  std::optional<WindowId> automation_window() override;

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool emit(std::optional<std::string> label, std::string_view event, std::string payload_json);
  void with_window(std::string_view label, std::function<void(WindowId)> fn);
  void flush_deliveries();
  void tell_window_closed(const std::string& label);
  void settle(PageId page, PageReply& reply, std::string envelope);

  WindowBackend& backend_;
  const AppConfig& config_;
  ShellOptions options_;
  std::thread::id main_thread_;
  std::string origin_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<WindowTable> window_table_;
  int automation_windows_ = 0;

  std::mutex closed_mutex_;
  std::vector<WindowClosedListener> closed_listeners_;

  // What other threads hand to the main thread; each wake asks the host for one turn.
  TurnQueue turns_;
};

}  // namespace zorvanel::shell
