/*
 * Runs the launch as a fixed sequence. prepare_game_files fills the game folder. open_tunnel
 * decides the address that the server list and command line use. build_launch_command turns the
 * prepared files into a process spec. start_game starts the game and checks that it survives the
 * early-exit wait. Only after all of that do the ticket refresh and the exit watcher start,
 * sharing one GameRunningFlag; a failed step returns its status from launch_game before either
 * task exists.
 */
#include "launch/detail/driver.hpp"

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/progress_steps.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "game_files/assets.hpp"
#include "launch/detail/command_line.hpp"
#include "launch/detail/game_process.hpp"
#include "launch/detail/game_settings.hpp"
#include "game_files/java_runtime.hpp"
#include "game_files/libraries.hpp"
#include "game_files/neoforge.hpp"
#include "launch/detail/ticket_refresh.hpp"
#include "game_files/vanilla.hpp"
#include "platform/process.hpp"
#include "tunnel/tunnel.hpp"

namespace zorvanel::launch {

using game_files::download_assets;
using game_files::download_libraries;
using game_files::ensure_java_runtime;
using game_files::ensure_neoforge;
using game_files::fetch_vanilla_version;
using game_files::loader_version_file;
using game_files::resolve_libraries;
using game_files::VanillaVersion;
namespace {

const log::Logger kLog{"launch"};

// Panel lines are best effort: the emit result is dropped, so a failed emit never fails the
// launch.
void log_line(const Context& ctx, std::string_view line) { (void)emit_log_line(ctx.shell, line); }

// What the game needs on disk before it can start: the Java to run it with, the version
// files and client, and the libraries of both version files.
struct GameFiles {
  std::filesystem::path java;
  // The vanilla and loader version files with the vanilla id; all three feed the command line.
  VanillaVersion versions;
  // Vanilla and loader libraries stay apart so each list is downloaded under its own label and
  // both reach the command line.
  std::vector<LibraryEntry> vanilla_libraries;
  std::vector<LibraryEntry> loader_libraries;
};

// Runs on the blocking pool and creates the folder with its missing parents. An existing folder is
// no error; a failure carries the file system's text.
asio::awaitable<Status> make_game_dir(const Context& ctx, const std::filesystem::path& game_dir) {
  auto make = [game_dir]() -> Status {
    std::error_code ec;
    std::filesystem::create_directories(game_dir, ec);
    if (ec) return fail(fs::error_text(ec));
    return {};
  };
  co_return co_await ctx.runtime.blocking(std::move(make));
}

// The game folder, Java, NeoForge, the vanilla version and client, the libraries, the
// assets and the game's options file, in that order.
asio::awaitable<Result<GameFiles>> prepare_game_files(const Context& ctx, const Paths& paths,
                                                      const manifest::Manifest& manifest) {
  EventSink& events = ctx.shell;
  const std::filesystem::path& game_dir = paths.game_dir;
  // The folder must exist first, because every later step writes into it.
  CO_AWAIT_TRY(make_game_dir(ctx, game_dir));

  emit_progress(events, steps::kJava);
  CO_AWAIT_TRY_INTO(auto java, ensure_java_runtime(ctx, paths, manifest));
  // fetch_vanilla_version is handed the loader's version file inside the game folder, so NeoForge
  // is ensured before it.
  CO_AWAIT_TRY(ensure_neoforge(ctx, paths, manifest.loader.version));
  CO_AWAIT_TRY_INTO(auto versions, fetch_vanilla_version(ctx, paths, manifest,
                                                         loader_version_file(game_dir, manifest.loader.version)));

  emit_progress(events, steps::kLibraries);
  std::vector<LibraryEntry> vanilla_libraries = resolve_libraries(ctx.settings, versions.vanilla);
  std::vector<LibraryEntry> loader_libraries = resolve_libraries(ctx.settings, versions.loader);
  const std::filesystem::path libraries_dir = game_dir / "libraries";
  // Vanilla libraries come before the loader's. The first failing download returns its status and
  // skips everything after it, assets included.
  CO_AWAIT_TRY(download_libraries(ctx, libraries_dir, vanilla_libraries, "vanilla"));
  CO_AWAIT_TRY(download_libraries(ctx, libraries_dir, loader_libraries, "neoforge"));
  CO_AWAIT_TRY(download_assets(ctx, game_dir, versions.vanilla));

  // ensure_options_txt never fails, so it is awaited without a check. Being last, its
  // resource-pack merge only runs once every download has succeeded.
  co_await ensure_options_txt(ctx, paths, manifest);
  GameFiles files{
      .java = std::move(java),
      .versions = std::move(versions),
      .vanilla_libraries = std::move(vanilla_libraries),
      .loader_libraries = std::move(loader_libraries),
  };
  co_return std::move(files);
}

// The local TLS tunnel when the manifest asks for one: its port, or none when there is no
// tunnel or it did not start (the game then connects directly).
asio::awaitable<std::optional<std::uint16_t>> open_tunnel(const Context& ctx, const manifest::Manifest& manifest) {
  const auto& tls = manifest.server.tls;
  // A manifest without a tls section gets no tunnel, and the command line then gets no tunnel
  // port.
  if (!tls) co_return std::nullopt;
  auto started = co_await tunnel::start_tls_tunnel(ctx, *tls);
  // A tunnel that does not start is not a launch failure. It is logged to both the log and the
  // panel, and the game connects to the server directly.
  if (!started) {
    kLog.warn("tls tunnel start failed, falling back to direct connect", {{"e", started.error()}});
    log_line(ctx, "[launcher] TLS-туннель не поднялся — прямой коннект (без шифрования).");
    co_return std::nullopt;
  }
  log_line(ctx, "[launcher] TLS-туннель: 127.0.0.1:" + std::to_string(*started) + " → " + tls->host + ":" +
                    std::to_string(tls->port));
  co_return *started;
}

// Starts the game with its output piped to the log panel. A game that has ended by the
// early-exit check failed to start.
asio::awaitable<Result<std::shared_ptr<platform::ChildProcess>>> start_game(const Context& ctx,
                                                                            const platform::ProcessSpec& command,
                                                                            const LaunchTimings& timings) {
  kLog.info("spawning minecraft");
  log_line(ctx, "[launcher] spawning java + minecraft…");
  // A process that cannot be started returns the platform's error before any pipe or wait begins.
  CO_TRY_INTO(std::shared_ptr<platform::ChildProcess> game, platform::start_process(command));

  // Both streams go to the panel under the same prefix. The pipes start before the early-exit
  // wait, so even a game that crashes at once has its first lines shown.
  spawn_output_pipe(ctx, stdout_of(game), std::string(kGameLinePrefix));
  spawn_output_pipe(ctx, stderr_of(game), std::string(kGameLinePrefix));

  // The check is a single non-blocking poll after sleeping timings.early_exit_check, not a wait
  // for the process.
  co_await ctx.runtime.sleep(timings.early_exit_check);
  // A game ended by a signal has no exit code but has ended all the same ("code None").
  if (const platform::ChildState state = game->try_wait(); state.ended) {
    // The extra grace gives the detached pipes time to forward the game's last lines before the
    // failure is reported.
    co_await ctx.runtime.sleep(timings.last_lines_grace);
    log_line(ctx, "[launcher] MC завершился сразу (exit code: " + exit_code_debug(state.exit_code) +
                      "). Смотри строки [mc] выше.");
    // Exit code 1 gives "MC exited immediately, code Some(1)"; an end by signal has no code and
    // gives "code None".
    co_return fail(exited_immediately_text(state.exit_code));
  }
  log_line(ctx, "[launcher] MC процесс запущен и работает.");
  co_return std::move(game);
}

}  // namespace

std::string exited_immediately_text(std::optional<int> code) {
  return "MC exited immediately, code " + exit_code_debug(code);
}

asio::awaitable<Status> launch_game(const Context& ctx, const Paths& paths, const manifest::Manifest& manifest,
                                    const api_client::Session& session, jei_sync::PullOutcome bookmarks,
                                    LaunchTimings timings) {
  // A preparation failure returns its status unchanged, before the tunnel or the server list is
  // touched.
  CO_AWAIT_TRY_INTO(GameFiles files, prepare_game_files(ctx, paths, manifest));

  emit_progress(ctx.shell, steps::kSpawn);
  const std::optional<std::uint16_t> tunnel_port = co_await open_tunnel(ctx, manifest);
  const std::string address = tunnel_port ? "127.0.0.1:" + std::to_string(*tunnel_port)
                                          : manifest.server.host + ":" + std::to_string(manifest.server.port);
  // The server list is rewritten before the command is built; a failed write is ignored and does
  // not stop the launch.
  write_servers_dat(paths, address);

  // A command that cannot be built fails the launch before the game is started.
  CO_TRY_INTO(platform::ProcessSpec command, build_launch_command(LaunchInputs{
                                                 .paths = paths,
                                                 .manifest = manifest,
                                                 .session = session,
                                                 .java = files.java,
                                                 .vanilla_id = files.versions.id,
                                                 .loader_version = files.versions.loader,
                                                 .vanilla_version = files.versions.vanilla,
                                                 .vanilla_libraries = files.vanilla_libraries,
                                                 .loader_libraries = files.loader_libraries,
                                                 .tunnel_port = tunnel_port,
                                                 .launcher_version = ctx.settings.version,
                                             }));
  // Each background task gets its own copy, because each call moves members out of its copy and
  // must not empty the other's.
  Paths watcher_paths = paths;
  Paths refresh_paths = paths;
  // A reference into the session; each task gets its own copy through its by-value username
  // parameter at the spawn calls.
  const std::string& player = session.nickname;

  CO_AWAIT_TRY_INTO(std::shared_ptr<platform::ChildProcess> game, start_game(ctx, command, timings));

  // One flag for both tasks: the watcher clears it when the game ends, and the refresh stops at
  // its next check.
  GameRunningFlag running = GameRunningFlag::running();
  // The refresh starts only after the game survived the early-exit check. It gets the root, from
  // which it loads the device key, and the game folder, where it writes the ticket file.
  ctx.runtime.spawn(refresh_join_ticket(ctx, std::move(refresh_paths.root), std::move(refresh_paths.game_dir), player,
                                        running, timings.ticket_refresh_period));
  // The watcher receives the process handle, and launch_game returns success without waiting for
  // the game to end.
  ctx.runtime.spawn(watch_game_process(ctx, std::move(game), running, std::move(watcher_paths), player, bookmarks));
  co_return Status{};
}

}  // namespace zorvanel::launch
