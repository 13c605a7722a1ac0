// The page command bodies of the account: each reads its arguments and runs its
// operation on the run time's blocking pool.
#include "api_client/account.hpp"

#include <functional>

#include "base/runtime.hpp"

namespace zorvanel::api_client {
namespace {

asio::awaitable<CommandOutcome> on_blocking_pool(Context& ctx, std::function<CommandOutcome()> work) {
  CommandOutcome outcome = co_await ctx.runtime.try_blocking(std::move(work));
  co_return outcome;
}

}  // namespace

asio::awaitable<CommandOutcome> get_profile_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx] { return get_profile(ctx); });
}

asio::awaitable<CommandOutcome> get_session_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx] { return get_session(ctx); });
}

asio::awaitable<CommandOutcome> logout_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx] { return logout(ctx); });
}

asio::awaitable<CommandOutcome> register_account_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx, username = call.args.text("username"), password = call.args.text("password")] {
    return register_account(ctx, username, password);
  });
}

asio::awaitable<CommandOutcome> claim_account_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx, username = call.args.text("username"), temp = call.args.text("tempPassword"),
                                label = call.args.text("deviceLabel")] {
    return claim_account(ctx, username, temp, label);
  });
}

asio::awaitable<CommandOutcome> issue_temp_password_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx] { return issue_temp_password(ctx); });
}

asio::awaitable<CommandOutcome> login_account_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx, username = call.args.text("username")] { return login_account(ctx, username); });
}

asio::awaitable<CommandOutcome> tg_auth_start_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx] { return tg_auth_start(ctx); });
}

asio::awaitable<CommandOutcome> tg_auth_poll_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx, token = call.args.text("token")] { return tg_auth_poll(ctx, token); });
}

asio::awaitable<CommandOutcome> upload_skin_command(CommandCall& call) {
  Context& ctx = call.ctx;
  return on_blocking_pool(ctx, [&ctx, bytes = call.args.bytes("pngBytes")] { return upload_skin(ctx, bytes); });
}

}  // namespace zorvanel::api_client
