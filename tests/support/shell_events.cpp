/*
 * Turns the recorded shell events back into test values by parsing each payload's JSON.
 */
#include "support/shell_events.hpp"

#include <nlohmann/json.hpp>

namespace zorvanel::test {

std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.stage << ", " << s.percent << ", " << s.message << "}";
}

std::vector<Step> progress_steps(const RecordingShell& shell) {
  std::vector<Step> out;
  for (const RecordedEvent& e : shell.events_named("sync-progress")) {
    // A payload that is not JSON, or lacks stage, percent or message, throws from parse or at().
    const auto j = nlohmann::json::parse(e.payload);
    out.push_back({j.at("stage").get<std::string>(), j.at("percent").get<float>(), j.at("message").get<std::string>()});
  }
  return out;
}

std::vector<std::string> log_lines(const RecordingShell& shell) {
  std::vector<std::string> out;
  for (const RecordedEvent& e : shell.events_named("mc-log")) {
    out.push_back(nlohmann::json::parse(e.payload).get<std::string>());
  }
  return out;
}

}  // namespace zorvanel::test
