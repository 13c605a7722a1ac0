// The recording shell's progress and log-panel events read back as the page gets them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/recording_shell.hpp"

namespace zorvanel::test {

// One "sync-progress" step.
struct Step {
  std::string stage;
  float percent = 0;
  std::string message;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s);

// The "sync-progress" steps sent so far, in order.
std::vector<Step> progress_steps(const RecordingShell& shell);

// The "mc-log" lines sent so far, in order.
std::vector<std::string> log_lines(const RecordingShell& shell);

}  // namespace zorvanel::test
