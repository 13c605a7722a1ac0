/*
 * Records, under the one mutex mu_, what the code under test asks of the shell. It notifies
 * changed_ on each new event, window operation or created window, so the wait_for_* calls re-check
 * their counts. Addresses go through opener_, which keeps its own lock and list. Closing a window
 * removes it first and then calls the listeners registered with on_window_closed, outside the
 * lock.
 */
#include "support/recording_shell.hpp"

namespace zorvanel::test {

RecordingShell::RecordingShell(std::set<std::string, std::less<>> windows) : windows_(std::move(windows)) {}

void RecordingShell::on_window_closed(WindowClosedListener listener) {
  std::lock_guard lock(mu_);
  closed_listeners_.push_back(std::move(listener));
}

bool RecordingShell::emit_all(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back({"", std::string(event), std::move(payload_json)});
  changed_.notify_all();
  // The event is recorded before the flag is read, so emits made to fail still show up in
  // events().
  return !emits_fail_;
}

bool RecordingShell::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(window_label), std::string(event), std::move(payload_json)});
  changed_.notify_all();
  return !emits_fail_;
}

bool RecordingShell::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

void RecordingShell::record_op(std::string_view label, std::string operation) {
  std::lock_guard lock(mu_);
  operations_.push_back({std::string(label), std::move(operation)});
  changed_.notify_all();
}

void RecordingShell::show_window(std::string_view label) { record_op(label, "show"); }
void RecordingShell::unminimize_window(std::string_view label) { record_op(label, "unminimize"); }
void RecordingShell::set_always_on_top(std::string_view label, bool on_top) {
  record_op(label, on_top ? "always_on_top=true" : "always_on_top=false");
}
void RecordingShell::focus_window(std::string_view label) { record_op(label, "focus"); }

Status RecordingShell::create_window(const WindowConfig& config) {
  std::lock_guard lock(mu_);
  created_.push_back(config);
  changed_.notify_all();
  // A failing create is still listed among the created windows, but its label is not added, so
  // has_window stays false for it.
  if (!create_window_error_.empty()) return fail(create_window_error_);
  windows_.insert(config.label);
  return {};
}

Status RecordingShell::open_url(const std::string& url) { return opener_.open(url); }

std::vector<RecordedEvent> RecordingShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> RecordingShell::events_named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<WindowOperation> RecordingShell::window_operations() const {
  std::lock_guard lock(mu_);
  return operations_;
}

std::vector<std::string> RecordingShell::opened_urls() const { return opener_.opened(); }

std::vector<WindowConfig> RecordingShell::created_windows() const {
  std::lock_guard lock(mu_);
  return created_;
}

void RecordingShell::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
  operations_.clear();
  // Only the records are emptied; the windows, the listeners and both failure settings stay as
  // they were.
  opener_.clear();
  created_.clear();
}

bool RecordingShell::wait_for_events(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate runs before any wait and after each wake-up. A count already reached returns
  // true at once, and wake-ups from window operations or spurious ones just re-check.
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

bool RecordingShell::wait_for_events_named(std::string_view name, std::size_t n,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t count = 0;
    // Counted afresh on each check, since events_ can also have been cleared in between.
    for (const auto& e : events_) count += e.name == name ? 1 : 0;
    return count >= n;
  });
}

void RecordingShell::add_window(std::string label) {
  std::lock_guard lock(mu_);
  windows_.insert(std::move(label));
}

void RecordingShell::remove_window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  // An unknown label is ignored, and unlike close_window no listener is told.
  if (it != windows_.end()) windows_.erase(it);
}

void RecordingShell::close_window(std::string_view label) {
  std::vector<WindowClosedListener> listeners;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    // An unknown or already closed label calls no listener.
    if (it == windows_.end()) return;
    windows_.erase(it);
    // The listeners are copied so they run after mu_ is released. A listener that calls back into
    // the shell would otherwise block on this non-recursive mutex.
    listeners = closed_listeners_;
  }
  for (const auto& listener : listeners) listener(label);
}

void RecordingShell::set_emits_fail(bool fail) {
  std::lock_guard lock(mu_);
  emits_fail_ = fail;
}

void RecordingShell::set_open_url_error(std::string error) { opener_.set_launch_error(std::move(error)); }

void RecordingShell::set_create_window_error(std::string error) {
  std::lock_guard lock(mu_);
  create_window_error_ = std::move(error);
}

}  // namespace zorvanel::test
