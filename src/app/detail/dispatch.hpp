// The command handler the shell calls for every page command that is not its own. It
// matches the name against a command table, refuses what the calling window may not
// call, and starts the command as a task of its own on the run time; it reads no
// arguments and does no I/O itself, so the window stays responsive. The task reads the
// arguments, runs the body and settles the page's promise once: with the result's JSON,
// or with the error text as a JSON string. No failure of a task ends the process.
#pragma once

#include <span>
#include <string_view>

#include "core/command.hpp"
#include "core/context.hpp"
#include "core/shell_handle.hpp"

namespace zorvanel {

// The window "chat" may call only the commands its table entry marks as callable from it
// (what the chat page needs); every other window may call every command.
bool window_may_call(std::string_view window, const CommandSpec& command);

// "command `{}` may not be called from the chat window"
std::string refused_in_window_text(std::string_view window, std::string_view command);

// The handler over the launcher's command table, or over `table` (which must outlive
// the handler and its tasks). `ctx.runtime` must be set.
CommandHandler make_command_handler(Context& ctx);
CommandHandler make_command_handler(Context& ctx, std::span<const CommandSpec> table);

}  // namespace zorvanel
