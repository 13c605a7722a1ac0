// Runs a self-updater command as the command handler does: the arguments read by the
// command's entry in the launcher's table, the body as a task on a run time.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/command.hpp"
#include "app/command_table.hpp"
#include "base/runtime.hpp"

namespace zorvanel::test {

struct CommandRun {
  bool ok = false;
  std::string text;  // the result's JSON, or the error text
};

// `body` replaces the entry's body when given.
inline CommandRun run_command(Context& ctx, std::string_view name, std::string_view args_json = "{}",
                              const CommandBody& body = {}) {
  const CommandSpec* spec = find_command(command_table(), name);
  if (spec == nullptr) {
    ADD_FAILURE() << "no command " << name;
    return {};
  }
  auto args = read_command_args(name, spec->args, args_json, false);
  if (!args) return {false, args.error()};
  CommandCall call{ctx, std::string(name), "main", std::move(*args)};
  auto outcome = ctx.runtime->block_on((body ? body : spec->body)(call));
  return outcome ? CommandRun{true, *outcome} : CommandRun{false, outcome.error()};
}

}  // namespace zorvanel::test
