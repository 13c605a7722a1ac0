// The shell as the launcher's tasks see it: forwards every operation to the running
// shell until close(), after which events go nowhere and window operations do nothing.
// Tasks may outlive the event loop (the process ends while they run); through the relay
// they never touch a shell that is gone. Window-closed listeners may be added before
// open(); they hear the windows that close between open() and close().
#pragma once

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/shell_handle.hpp"

namespace zorvanel {

class ShellRelay final : public ShellHandle {
 public:
  // Starts forwarding to `shell` (which must stay valid until close()).
  void open(ShellHandle& shell);
  // Stops forwarding; waits for operations under way to return.
  void close();

  void on_window_closed(WindowClosedListener listener) override;
  bool emit_all(std::string_view event, std::string payload_json) override;
  bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  void set_always_on_top(std::string_view label, bool on_top) override;
  void focus_window(std::string_view label) override;
  Status create_window(const WindowConfig& config) override;
  Status open_url(const std::string& url) override;

 private:
  void window_closed(std::string_view label);

  std::shared_mutex mu_;
  ShellHandle* shell_ = nullptr;
  std::mutex listeners_mu_;
  std::vector<WindowClosedListener> listeners_;
};

}  // namespace zorvanel
