/*
 * Forwards ShellHandle calls to the real shell under a shared lock on mu_, while open and close
 * take that lock exclusively. close therefore returns only after every forwarded call already
 * inside has left. Window-closed notices come through the one listener that open registers and are
 * fanned out to listeners_, which has its own mutex.
 */
#include "app/detail/shell_relay.hpp"

#include <mutex>

namespace zorvanel {
namespace {
constexpr const char* kClosed = "the launcher is closing";
}

void ShellRelay::open(ShellHandle& shell) {
  {
    std::unique_lock lock(mu_);
    shell_ = &shell;
  }
  // The listener captures this, so the relay must outlive the shell's use of it; run.cpp keeps it
  // as a static.
  shell.on_window_closed([this](std::string_view label) { window_closed(label); });
}

void ShellRelay::close() {
  std::unique_lock lock(mu_);
  shell_ = nullptr;
}

void ShellRelay::on_window_closed(WindowClosedListener listener) {
  std::lock_guard lock(listeners_mu_);
  listeners_.push_back(std::move(listener));
}

void ShellRelay::window_closed(std::string_view label) {
  {
    std::shared_lock lock(mu_);
    // Notices that arrive after close are dropped here.
    if (shell_ == nullptr) return;
  }
  std::vector<WindowClosedListener> listeners;
  {
    std::lock_guard lock(listeners_mu_);
    // The list is copied, so listeners run without either lock held; a listener added meanwhile
    // hears only later notices.
    listeners = listeners_;
  }
  // Outside the locks: a listener may use the relay or add another listener.
  for (const auto& listener : listeners) listener(label);
}

bool ShellRelay::emit_all(std::string_view event, std::string payload_json) {
  std::shared_lock lock(mu_);
  return shell_ != nullptr && shell_->emit_all(event, std::move(payload_json));
}

bool ShellRelay::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  std::shared_lock lock(mu_);
  return shell_ != nullptr && shell_->emit_to(window_label, event, std::move(payload_json));
}

bool ShellRelay::has_window(std::string_view label) {
  std::shared_lock lock(mu_);
  return shell_ != nullptr && shell_->has_window(label);
}

void ShellRelay::show_window(std::string_view label) {
  std::shared_lock lock(mu_);
  if (shell_ != nullptr) shell_->show_window(label);
}

void ShellRelay::unminimize_window(std::string_view label) {
  std::shared_lock lock(mu_);
  if (shell_ != nullptr) shell_->unminimize_window(label);
}

void ShellRelay::set_always_on_top(std::string_view label, bool on_top) {
  std::shared_lock lock(mu_);
  if (shell_ != nullptr) shell_->set_always_on_top(label, on_top);
}

void ShellRelay::focus_window(std::string_view label) {
  std::shared_lock lock(mu_);
  if (shell_ != nullptr) shell_->focus_window(label);
}

Status ShellRelay::create_window(const WindowConfig& config) {
  std::shared_lock lock(mu_);
  // Once closed, calls answering a Status fail with kClosed, calls answering bool give false, and
  // void calls do nothing.
  if (shell_ == nullptr) return fail(kClosed);
  return shell_->create_window(config);
}

Status ShellRelay::open_url(const std::string& url) {
  std::shared_lock lock(mu_);
  if (shell_ == nullptr) return fail(kClosed);
  return shell_->open_url(url);
}

}  // namespace zorvanel
