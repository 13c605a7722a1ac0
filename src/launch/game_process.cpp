#include "launch/detail/game_process.hpp"

#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "base/line_splitter.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "jei_sync/jei_sync.hpp"

namespace zorvanel::launch {
namespace {

const log::Logger kLog{"launch"};
constexpr std::size_t kReadBufferSize = 8192;

struct Chunk {
  std::ptrdiff_t size = 0;
  std::vector<char> bytes;
};

// A game on Windows writes its own text in the system's code page (Java does when its
// output is a pipe): a line that is not UTF-8 is read in that code page, and where there
// is none to read it in, its bytes that are not UTF-8 are shown as U+FFFD.
std::string shown_line(std::string_view line) {
  if (is_valid_utf8(line)) return std::string(line);
  if (auto decoded = platform::from_system_code_page(line)) return std::move(*decoded);
  return utf8_lossy(line);
}

}  // namespace

std::string exit_code_debug(std::optional<int> code) {
  if (!code) return "None";
  return "Some(" + std::to_string(*code) + ")";
}

OutputStream stdout_of(std::shared_ptr<platform::ChildProcess> game) {
  return {[game](char* buffer, std::size_t size) { return game->read_stdout(buffer, size); },
          [game] { game->close_stdout(); }};
}

OutputStream stderr_of(std::shared_ptr<platform::ChildProcess> game) {
  return {[game](char* buffer, std::size_t size) { return game->read_stderr(buffer, size); },
          [game] { game->close_stderr(); }};
}

asio::awaitable<void> pipe_game_output(const Context& ctx, OutputStream stream, std::string prefix) {
  const log::Logger child = log::Logger::for_target("child");
  auto shared = std::make_shared<OutputStream>(std::move(stream));
  LineSplitter splitter;
  auto forward = [&](std::string_view line) {
    std::string text = prefix + " " + shown_line(line);
    child.info(text);
    (void)emit_log_line(ctx.shell, text);
    return true;
  };
  for (;;) {
    auto read = [shared] {
      Chunk chunk;
      chunk.bytes.resize(kReadBufferSize);
      chunk.size = shared->read(chunk.bytes.data(), chunk.bytes.size());
      return chunk;
    };
    Chunk chunk = co_await ctx.runtime.blocking(std::move(read));
    if (chunk.size < 0) break;
    if (chunk.size == 0) {
      (void)splitter.finish(forward);
      break;
    }
    const std::string_view piece(chunk.bytes.data(), static_cast<std::size_t>(chunk.size));
    if (!splitter.feed(piece, forward)) break;
  }
  // The game keeps its end open; with ours closed, what it still writes here fails at
  // once instead of filling the pipe and stopping the game.
  if (shared->close) shared->close();
}

void spawn_output_pipe(const Context& ctx, std::optional<OutputStream> stream, std::string prefix) {
  if (!stream) return;
  ctx.runtime.spawn(pipe_game_output(ctx, std::move(*stream), std::move(prefix)));
}

std::string exit_status_text(std::optional<int> code, std::optional<int> signal) {
  if (code) return "exit code: " + std::to_string(*code);
  if (signal) return "signal " + std::to_string(*signal);
  return "wait failed";
}

asio::awaitable<void> watch_game_process(const Context& ctx, std::shared_ptr<platform::ChildProcess> game,
                                         GameRunningFlag running, Paths paths, std::string username,
                                         jei_sync::PullOutcome pulled) {
  struct End {
    std::optional<int> code;
    std::optional<int> signal;
  };
  auto wait = [game] {
    End end{game->wait(), std::nullopt};
    if (!end.code) end.signal = game->end_signal();
    return end;
  };
  const End end = co_await ctx.runtime.blocking(std::move(wait));
  const std::optional<int>& code = end.code;
  running.mark_exited();
  game.reset();

  kLog.info("minecraft exited", {log::Field::debug("status", exit_status_text(code, end.signal)),
                                 {"game_dir", path_to_text(paths.game_dir)}});
  (void)emit_log_line(ctx.shell, "[mc] exited with " + exit_code_debug(code));
  (void)ctx.shell.emit_all(kGameExitedEvent, code ? std::to_string(*code) : "null");

  co_await jei_sync::push_jei_bookmarks(ctx, paths, std::move(username), pulled);
}

}  // namespace zorvanel::launch
