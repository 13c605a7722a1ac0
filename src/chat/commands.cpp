/*
 * Turns each chat page command into a coroutine. It reads the named arguments, runs the blocking
 * chat call on the run time's blocking pool and turns the result into a command outcome. The
 * subscription commands go to the process-wide slot instead, which does its own blocking work.
 */
#include "chat/commands.hpp"

#include "core/log.hpp"
#include "base/runtime.hpp"
#include "chat/detail/chat_window.hpp"
#include "chat/detail/messages.hpp"
#include "chat/subscription.hpp"
#include "chat/detail/telegram_link.hpp"

namespace zorvanel::chat {

namespace {

const log::Logger kLog{"chat"};

// Turns a void chat result into the command's null answer; TRY hands a failure back early as the
// outcome.
CommandOutcome outcome(const Result<void, ChatError>& r) {
  TRY(r);
  return null_result();
}

}  // namespace

asio::awaitable<CommandOutcome> chat_open_window_command(CommandCall& call) {
  // The lambda captures only pointers and copied strings, because it runs on the blocking pool
  // while this coroutine waits.
  ShellHandle* shell = &call.ctx.shell;
  auto open = [shell]() -> Status { return open_chat_window(*shell); };
  // The shell carries window work to the main thread and waits for it there.
  CO_AWAIT_TRY(call.ctx.runtime.blocking(std::move(open)));
  co_return null_result();
}

asio::awaitable<CommandOutcome> chat_subscribe_command(CommandCall& call) {
  co_return outcome(co_await chat_subscription(call.ctx).subscribe(call.ctx));
}

asio::awaitable<CommandOutcome> chat_unsubscribe_command(CommandCall& call) {
  kLog.debug("chat unsubscribe", {{"window", call.window}});
  co_await chat_subscription(call.ctx).unsubscribe();
  co_return null_result();
}

asio::awaitable<CommandOutcome> chat_send_command(CommandCall& call) {
  const Context* ctx = &call.ctx;
  // The arguments are copied into strings before capture, so the job holds its own text.
  std::string text = call.args.text("text");
  auto send = [ctx, text] { return send_chat_message(*ctx, text); };
  co_return outcome(co_await call.ctx.runtime.blocking(std::move(send)));
}

asio::awaitable<CommandOutcome> chat_dm_command(CommandCall& call) {
  const Context* ctx = &call.ctx;
  std::string to = call.args.text("to");
  std::string text = call.args.text("text");
  auto send = [ctx, to, text] { return send_direct_message(*ctx, to, text); };
  co_return outcome(co_await call.ctx.runtime.blocking(std::move(send)));
}

asio::awaitable<CommandOutcome> chat_players_command(CommandCall& call) {
  const Context* ctx = &call.ctx;
  auto fetch = [ctx] { return fetch_players(*ctx); };
  // The players text is itself the outcome, the JSON as received.
  CO_AWAIT_TRY_INTO(std::string players, call.ctx.runtime.blocking(std::move(fetch)));
  co_return std::move(players);
}

asio::awaitable<CommandOutcome> tg_link_start_command(CommandCall& call) {
  const Context* ctx = &call.ctx;
  auto start = [ctx] { return link_telegram_start(*ctx); };
  // The Telegram calls already yield a command result, so it is passed back unconverted.
  co_return co_await call.ctx.runtime.blocking(std::move(start));
}

asio::awaitable<CommandOutcome> tg_link_status_command(CommandCall& call) {
  const Context* ctx = &call.ctx;
  std::string token = call.args.text("token");
  auto status = [ctx, token] { return link_telegram_status(*ctx, token); };
  co_return co_await call.ctx.runtime.blocking(std::move(status));
}

}  // namespace zorvanel::chat
