/*
 * Keeps the join ticket file fresh while the game runs. The device key is loaded once. Then each
 * cycle sleeps for the period, checks the running flag, runs a challenge login and rewrites the
 * ticket file. A failed login or write is only logged and the loop goes on, but a key that cannot
 * be loaded ends refreshing before the first cycle.
 */
#include "launch/detail/ticket_refresh.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "api_client/account_steps.hpp"
#include "api_client/challenge_login.hpp"
#include "core/context.hpp"
#include "core/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "launch/detail/ticket_file.hpp"

namespace zorvanel::launch {
namespace {
const log::Logger kLog{"launch"};
}

asio::awaitable<void> refresh_join_ticket(const Context& ctx, std::filesystem::path root,
                                          std::filesystem::path game_dir, std::string username, GameRunningFlag running,
                                          std::chrono::steady_clock::duration period) {
  auto load_key = [&ctx, root] { return api_client::device_key(ctx, root); };
  auto loaded = co_await ctx.runtime.blocking(std::move(load_key));
  if (!loaded) {
    kLog.warn("ticket-refresh: no key, not refreshing: " + loaded.error());
    co_return;
  }
  auto key = std::make_shared<keystore::DeviceKey>(std::move(loaded).value());
  const std::filesystem::path ticket_file = ticket_file_path(game_dir);

  // The flag is checked again after the sleep, so no login is sent for a game that exited during
  // the wait.
  while (running.is_running()) {
    co_await ctx.runtime.sleep(period);
    if (!running.is_running()) break;

    auto login = [&ctx, key, username] { return api_client::challenge_login(ctx, *key, username); };
    auto answer = co_await ctx.runtime.blocking(std::move(login));
    if (!answer) {
      kLog.warn("ticket-refresh fetch failed: " + answer.error().display());
      // A failed fetch waits a full period before the next try; there is no shorter retry.
      continue;
    }
    if (auto written = write_ticket_file(ticket_file, answer->ticket); !written) {
      kLog.warn("ticket-refresh write failed: " + written.error());
    }
  }
  kLog.info("ticket-refresh stopped (mc exited)");
}

}  // namespace zorvanel::launch
