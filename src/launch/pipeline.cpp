/*
 * Runs Play as one coroutine. It claims the context's single turn, then resolves the paths,
 * fetches the manifest, syncs the modpack, reads the signed-in profile and device key, pulls JEI
 * bookmarks, logs in for a join ticket and hands everything to launch_game. File and network work
 * runs through rt.blocking, so the coroutine waits without holding its executor. Each failing step
 * returns at once with its prefixed text, and the turn is released when the coroutine ends either
 * way.
 */
#include "launch/pipeline.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api_client/account_steps.hpp"
#include "api_client/challenge_login.hpp"
#include "api_client/profile.hpp"
#include "api_client/signatures.hpp"
#include "core/context.hpp"
#include "core/events.hpp"
#include "core/paths.hpp"
#include "core/progress_steps.hpp"
#include "base/runtime.hpp"
#include "jei_sync/jei_sync.hpp"
#include "launch/detail/driver.hpp"
#include "manifest/fetch.hpp"
#include "sync/sync.hpp"

namespace zorvanel::launch {
namespace {

std::int64_t now_seconds(const WallClock& clock) {
  const std::uint64_t s = api_client::unix_seconds(clock());
  // The clamp keeps a reading past int64 max from wrapping to a negative count of seconds.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(s, std::numeric_limits<std::int64_t>::max()));
}

// A second clock reading plus the ticket's lifetime; 0 when the clock reads before 1970.
std::int64_t expiry_seconds(const WallClock& clock, std::int64_t expires_in) {
  const std::int64_t now = now_seconds(clock);
  if (now == 0) return 0;
  // The sum saturates instead of overflowing: a reading near int64 max plus 3600 gives int64 max.
  // A negative lifetime is bounded the same way at int64 min.
  if (expires_in > 0 && now > std::numeric_limits<std::int64_t>::max() - expires_in) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (expires_in < 0 && now < std::numeric_limits<std::int64_t>::min() - expires_in) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return now + expires_in;
}

// Whether a Play of this context runs: two at once would sync and unpack into the same
// game folder, each undoing the other's files.
struct PlayRunning {
  // There is one per context, reached through ctx.instance<PlayRunning>(), so every Play of that
  // context sees the same flag.
  std::atomic<bool> running{false};
};

// The one Play's turn, for as long as it lives; taken() is false when another Play has it.
class PlayTurn {
 public:
  // exchange sets the flag and returns its old value. If the flag was already true, another Play
  // holds the turn, running_ stays null and this object never clears the flag.
  explicit PlayTurn(std::atomic<bool>& running) : running_(running.exchange(true) ? nullptr : &running) {}
  PlayTurn(const PlayTurn&) = delete;
  PlayTurn& operator=(const PlayTurn&) = delete;
  // This clears only a flag this object set itself, so a refused Play does not free the running
  // one's turn.
  ~PlayTurn() {
    if (running_) running_->store(false);
  }
  bool taken() const { return running_ != nullptr; }

 private:
  std::atomic<bool>* running_;
};

}  // namespace

asio::awaitable<Status> run_launch_pipeline(const Context& ctx, LaunchTimings timings) {
  // The turn is claimed before any other step, so a refused second Play reads and writes nothing.
  const PlayTurn turn(ctx.instance<PlayRunning>().running);
  if (!turn.taken()) co_return fail(std::string(kPlayAlreadyRunningText));
  EventSink& events = ctx.shell;
  Runtime& rt = ctx.runtime;

  auto resolve = [&ctx] { return resolve_paths(ctx); };
  // A path failure comes back with its own text, without a prefix.
  CO_AWAIT_TRY_INTO(const Paths paths, rt.blocking(std::move(resolve)));

  emit_progress(events, steps::kManifest, channel_as_str(paths.channel));
  Result<manifest::Manifest> fetched = co_await manifest::fetch_manifest(ctx, paths.channel);
  if (!fetched) co_return fail("manifest: " + fetched.error());
  const manifest::Manifest manifest = std::move(fetched).value();

  emit_progress(events, steps::kModSync, manifest.mods.size());
  if (Status synced = co_await sync::sync_modpack(ctx, paths, manifest); !synced) {
    co_return fail("sync: " + synced.error());
  }

  auto read_profile = [root = paths.root] { return api_client::signed_in_profile(root, kNotSignedInText); };
  CO_AWAIT_TRY_INTO(const api_client::Profile profile, rt.blocking(std::move(read_profile)));
  const std::string username = profile.username;

  auto load_key = [&ctx, root = paths.root] { return api_client::device_key(ctx, root); };
  CO_AWAIT_TRY_INTO(keystore::DeviceKey loaded_key, rt.blocking(std::move(load_key)));
  // The key is moved into a shared pointer so the login lambda can hold it by copy while the
  // bookmark pull borrows it.
  auto key = std::make_shared<keystore::DeviceKey>(std::move(loaded_key));

  // The pull's outcome is not a Result and nothing here checks it, so Play goes on whatever it
  // holds and passes it to launch_game.
  const jei_sync::PullOutcome bookmarks = co_await jei_sync::pull_jei_bookmarks(ctx, paths, username, *key);

  emit_progress(events, steps::kAuth);
  // The username and the key pointer are captured by copy; only ctx is captured by reference.
  auto login = [&ctx, key, username] { return api_client::challenge_login(ctx, *key, username); };
  auto ticket = co_await rt.blocking(std::move(login));
  if (!ticket) co_return fail("login: " + ticket.error().display());

  api_client::Session session;
  session.nickname = username;
  session.session_token = std::move(ticket->ticket);
  // issued_at and expires_at come from two separate clock readings, so they may differ by more
  // than expires_in.
  session.issued_at = now_seconds(ctx.clock);
  session.expires_at = expiry_seconds(ctx.clock, ticket->expires_in);

  if (Status launched = co_await launch_game(ctx, paths, manifest, session, bookmarks, timings); !launched) {
    co_return fail("launch: " + launched.error());
  }

  emit_progress(events, steps::kDone);
  co_return Status{};
}

asio::awaitable<CommandOutcome> sync_and_launch_command(CommandCall& call) {
  CO_AWAIT_TRY(run_launch_pipeline(call.ctx));
  co_return null_result();
}

}  // namespace zorvanel::launch
