// The running game as the launcher follows it: each of its two output streams forwarded
// line by line to the log panel ("mc-log" "[mc] <line>") and to the log (target "child"),
// and the exit watcher, which waits for the end, marks the game as ended for the ticket
// refresh, reports "[mc] exited with Some(<code>)" and "mc-exited" to the pages and then
// pushes the JEI bookmarks back to the server. All of these are detached tasks on the
// run time; nothing waits for them and they end by themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/paths.hpp"
#include "jei_sync/jei_sync.hpp"
#include "platform/process.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::launch {

// Whether the started game still runs: set when the game has survived its first
// seconds, cleared once by the exit watcher when it ends, read by the ticket refresh.
// Copies share one flag.
class GameRunningFlag {
 public:
  // A new flag that says "running".
  static GameRunningFlag running() { return GameRunningFlag(); }

  bool is_running() const { return state_->load(); }
  void mark_exited() const { state_->store(false); }

 private:
  GameRunningFlag() : state_(std::make_shared<std::atomic<bool>>(true)) {}
  std::shared_ptr<std::atomic<bool>> state_;
};

// The prefix of the game's lines in the log panel.
inline constexpr std::string_view kGameLinePrefix = "[mc]";

// An exit code in the form the log panel shows: "Some(1)", "Some(-1)", or "None" when it
// is unknown (waiting for the game failed).
std::string exit_code_debug(std::optional<int> code);

// One output stream of the game. `read` reads up to `size` bytes into `buffer`, answering
// the number read, 0 at the end of the stream and -1 on a read error; reads block.
// `close` (may be empty) closes the stream once it is no longer read, so that the game's
// later writes to it fail instead of blocking on a full pipe.
struct OutputStream {
  std::function<std::ptrdiff_t(char* buffer, std::size_t size)> read;
  std::function<void()> close;
};

// The game's standard output and standard error as streams; each keeps the process
// object alive while it is read.
OutputStream stdout_of(std::shared_ptr<platform::ChildProcess> game);
OutputStream stderr_of(std::shared_ptr<platform::ChildProcess> game);

// Forwards every line of `stream` until its end: an info record "<prefix> <line>" at the
// target "child" and the same text as an "mc-log" event. A carriage return before the
// line feed is dropped; a last line without a line feed is delivered at the end. A line
// that is not valid UTF-8 (a game writing in the system's code page) is forwarded with
// each ill-formed sequence replaced by U+FFFD. A read error ends the forwarding silently.
// However it ends, the stream is closed and the rest of it is not read.
asio::awaitable<void> pipe_game_output(const Context& ctx, OutputStream stream, std::string prefix);

// Starts pipe_game_output as a detached task; an absent stream starts nothing.
void spawn_output_pipe(const Context& ctx, std::optional<OutputStream> stream, std::string prefix);

// How the end of the game is logged: "exit code: 3", "signal 9", or "wait failed".
std::string exit_status_text(std::optional<int> code, std::optional<int> signal);

// Waits for the game to end, clears `running`, logs "minecraft exited", sends
// "[mc] exited with <code>" and "mc-exited" (the code, or null when there is none: ended
// by a signal, or waiting failed), then pushes the JEI bookmarks of `username` unless the
// pull before the game failed (`pulled`).
asio::awaitable<void> watch_game_process(const Context& ctx, std::shared_ptr<platform::ChildProcess> game,
                                         GameRunningFlag running, Paths paths, std::string username,
                                         jei_sync::PullOutcome pulled);

}  // namespace zorvanel::launch
