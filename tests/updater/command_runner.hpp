// Runs a self-updater command through the launcher's command handler, as the shell does:
// the arguments read by the command's entry in the launcher's table, the body started as
// a task on the context's run time, the answer waited for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/detail/command_table.hpp"
#include "app/detail/dispatch.hpp"
#include "support/invoke_util.hpp"
#include "base/json_record.hpp"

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
  const std::vector<CommandSpec> table{CommandSpec{spec->name, spec->args, body ? body : spec->body}};
  const CommandHandler handler = make_command_handler(ctx, table);
  auto answer = invoke(handler, std::string(name), std::string(args_json));
  if (!answer) {
    ADD_FAILURE() << "the handler did not take " << name;
    return {};
  }
  if (answer->ok) return {true, answer->json};
  std::string text;
  json::Reader r(answer->json);
  if (!r.read_string(text) || !r.finish()) text = answer->json;
  return {false, text};
}

}  // namespace zorvanel::test
