/*
 * Replaces the opener's launch step with recording. Each address that reaches launch is appended
 * under mutex_, and a set launch error makes launch fail after recording.
 */
#include "support/recording_url_opener.hpp"

namespace zorvanel::test {

Status RecordingUrlOpener::launch(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (!launch_error_.empty()) return fail(launch_error_);
  return {};
}

std::vector<std::string> RecordingUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingUrlOpener::clear() {
  std::lock_guard lock(mutex_);
  opened_.clear();
}

void RecordingUrlOpener::set_launch_error(std::string error) {
  std::lock_guard lock(mutex_);
  launch_error_ = std::move(error);
}

}  // namespace zorvanel::test
