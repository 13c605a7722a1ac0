/*
 * Turns each page invocation into a detached task. The handler from make_command_handler looks the
 * name up, applies the chat-window rule and spawns run_command on ctx.runtime. The task then
 * parses the arguments, awaits the body and answers through settle. settle swallows whatever
 * respond throws, so a failing answer never reaches the shell.
 */
#include "app/detail/dispatch.hpp"

#include <exception>
#include <utility>

#include "app/detail/command_table.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "base/json_record.hpp"
#include "base/runtime.hpp"

namespace zorvanel {
namespace {

const log::Logger& dispatch_log() {
  static const log::Logger logger("commands");
  return logger;
}

// Answers the page; a failing answer is logged, never thrown back into the shell.
void settle(std::string_view command, const decltype(Invocation::respond)& respond, bool ok, std::string json) {
  try {
    if (respond) respond(ok, std::move(json));
  } catch (const std::exception& e) {
    dispatch_log().error("could not answer a command", {{"command", command}, {"error", e.what()}});
  } catch (...) {
    dispatch_log().error("could not answer a command", {{"command", command}});
  }
}

void settle(const Invocation& inv, bool ok, std::string json) { settle(inv.command, inv.respond, ok, std::move(json)); }

// inv is taken by value, so the task owns the invocation after the handler has returned. ok starts
// false, so any exception answers the page with a rejection.
asio::awaitable<void> run_command(Context& ctx, const CommandSpec& spec, Invocation inv) {
  bool ok = false;
  std::string answer;
  try {
    // The calling page has loaded and listens: the log-panel lines of start-up reach it.
    pages_listen(ctx);
    // Bad or missing arguments never reach the body: their error text is quoted and sent with ok
    // still false.
    auto args = read_command_args(spec.name, spec.args, inv.args_json, inv.bytes_payload);
    if (!args) {
      answer = json::quote(args.error());
    } else {
      CommandCall call{ctx, inv.command, inv.window_label, std::move(*args)};
      auto task = spec.body(call);
      CommandOutcome outcome = co_await std::move(task);
      ok = outcome.ok();
      // A success's value is already JSON and passes through as is. An error text such as no such
      // file is sent as the JSON string "no such file".
      answer = ok ? std::move(outcome).value() : json::quote(outcome.error());
    }
  } catch (const std::exception& e) {
    ok = false;
    answer = json::quote("command `" + inv.command + "` failed: " + e.what());
    dispatch_log().error("command failed", {{"command", inv.command}, {"error", e.what()}});
  } catch (...) {
    ok = false;
    answer = json::quote("command `" + inv.command + "` failed");
    dispatch_log().error("command failed", {{"command", inv.command}});
  }
  settle(inv, ok, std::move(answer));
}

}  // namespace

bool window_may_call(std::string_view window, const CommandSpec& command) {
  // Only the exact label "chat" is restricted; any other label, the empty one included, may call
  // everything.
  return window != "chat" || command.chat_window == ChatWindow::MayCall;
}

std::string refused_in_window_text(std::string_view window, std::string_view command) {
  return "command `" + std::string(command) + "` may not be called from the " + std::string(window) + " window";
}

CommandHandler make_command_handler(Context& ctx) { return make_command_handler(ctx, command_table()); }

CommandHandler make_command_handler(Context& ctx, std::span<const CommandSpec> table) {
  // false means the name is not in the table and the shell keeps the invocation; true means it was
  // taken here and is answered here.
  return [&ctx, table](Invocation&& inv) -> bool {
    const CommandSpec* spec = find_command(table, inv.command);
    if (spec == nullptr) return false;
    if (!window_may_call(inv.window_label, *spec)) {
      settle(inv, false, json::quote(refused_in_window_text(inv.window_label, inv.command)));
      return true;
    }
    // respond is copied before inv is moved into the task, so a failed spawn can still answer the
    // page.
    auto respond = inv.respond;
    try {
      ctx.runtime.spawn(run_command(ctx, *spec, std::move(inv)));
    } catch (const std::exception& e) {
      dispatch_log().error("could not start a command", {{"command", spec->name}, {"error", e.what()}});
      settle(spec->name, respond, false, json::quote("command `" + std::string(spec->name) + "` could not start"));
    }
    return true;
  };
}

}  // namespace zorvanel
