// Calls a command handler the way the shell does and waits for the page's answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/shell_handle.hpp"
#include "base/runtime.hpp"
#include "support/launcher_sandbox.hpp"

namespace zorvanel::test {

// A sandbox whose context has a small run time of its own for the command tasks.
class CommandSandbox : public LauncherSandbox {
 public:
  ~CommandSandbox() { runtime_.shutdown(); }

 private:
  Runtime& runtime_ = runtime();
};

struct Answer {
  bool ok = false;
  std::string json;  // the result, or the error as a JSON value
};

// nullopt when the handler did not take the command; an answer with json "timeout"
// when none came within the guard time.
inline std::optional<Answer> invoke(const CommandHandler& handler, std::string command, std::string args = "{}",
                                    std::string window = "main") {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  Invocation inv;
  inv.command = std::move(command);
  inv.args_json = std::move(args);
  inv.window_label = std::move(window);
  inv.respond = [answer](bool ok, std::string json) { answer->set_value(Answer{ok, std::move(json)}); };
  if (!handler(std::move(inv))) return std::nullopt;
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Answer{false, "timeout"};
  return future.get();
}

}  // namespace zorvanel::test
