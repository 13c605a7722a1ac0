// The game's output forwarding and the exit watcher, with scripted streams and real
// child processes.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <mutex>

#include "base/json_record.hpp"
#include "base/runtime.hpp"
#include "jei_sync/jei_sync.hpp"
#include "launch/game_process.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/log_capture.hpp"

namespace zorvanel::launch {
namespace {

using test::RecordedEvent;

// An "mc-log" payload: the line as a JSON string.
std::string J(std::string_view line) { return json::quote(line); }

// A stream that hands out the given pieces one read at a time; a piece "<error>" is a
// read error, and after the last piece the stream ends. `unread` is left holding the
// pieces never read, and `closed` tells whether the forwarding closed the stream.
struct ScriptedStream {
  std::shared_ptr<std::deque<std::string>> unread;
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
  OutputStream stream;
};
ScriptedStream scripted(std::vector<std::string> pieces) {
  auto queue = std::make_shared<std::deque<std::string>>(pieces.begin(), pieces.end());
  auto mu = std::make_shared<std::mutex>();
  ScriptedStream s{queue, std::make_shared<bool>(false), {}};
  s.stream.read = [queue, mu](char* buffer, std::size_t size) -> std::ptrdiff_t {
    std::lock_guard lock(*mu);
    if (queue->empty()) return 0;
    std::string piece = std::move(queue->front());
    queue->pop_front();
    if (piece == "<error>") return -1;
    EXPECT_LE(piece.size(), size);
    std::copy(piece.begin(), piece.end(), buffer);
    return static_cast<std::ptrdiff_t>(piece.size());
  };
  s.stream.close = [closed = s.closed] { *closed = true; };
  return s;
}

class GameProcess : public ::testing::Test {
 protected:
  GameProcess() { box.ctx().runtime = &runtime; }
  ~GameProcess() override { runtime.shutdown(); }

  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& e : box.shell().events_named("mc-log")) out.push_back(e.payload);
    return out;
  }
  // Forwards the pieces; the stream must be closed afterwards, however the forwarding ended.
  ScriptedStream forward(std::vector<std::string> pieces) {
    ScriptedStream s = scripted(std::move(pieces));
    runtime.block_on(pipe_game_output(box.ctx(), s.stream, "[mc]"));
    EXPECT_TRUE(*s.closed);
    return s;
  }
  std::shared_ptr<platform::ChildProcess> start(std::vector<std::string> args) {
    auto child = platform::start_process({.program = "/bin/sh", .args = std::move(args), .working_dir = {}, .env_overrides = {}});
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    return std::move(child).value();
  }

  test::LogCapture logs;
  test::LauncherSandbox box;
  Runtime runtime{2, 4};
};

TEST_F(GameProcess, LinesAreForwardedWithThePrefixAndWithoutLineEnds) {
  // A carriage return and line feed split across reads, an empty line, a last line
  // without a line end.
  forward({"first\r", "\n\nsec", "ond line", "\r\nlast"});
  EXPECT_EQ(log_lines(), (std::vector<std::string>{J("[mc] first"), J("[mc] "), J("[mc] second line"),
                                                   J("[mc] last")}));
  std::vector<std::string> child;
  for (const auto& r : logs.records()) {
    if (r.target == "child") child.push_back(r.message);
  }
  EXPECT_EQ(child, (std::vector<std::string>{"[mc] first", "[mc] ", "[mc] second line", "[mc] last"}));
}

TEST_F(GameProcess, ForwardingStopsSilentlyAtInvalidTextOrAReadError) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::size_t unread;  // pieces left in the stream, which was closed all the same
  } cases[] = {
      // Bytes in another encoding end the stream; later lines are not read.
      {{"ok\n", "caf\xe9\n", "later\n"}, {J("[mc] ok")}, 1},
      // A read error drops the unfinished line.
      {{"a\nb", "<error>", "c\n"}, {J("[mc] a")}, 1},
      // Valid multi-byte text split across two reads.
      {{"\xd0\x9f\xd1", "\x80\xd0\xb8\n"}, {J("[mc] \xd0\x9f\xd1\x80\xd0\xb8")}, 0},
  };
  for (const auto& c : cases) {
    box.shell().clear();
    logs.clear();
    const ScriptedStream s = forward(c.pieces);
    EXPECT_EQ(s.unread->size(), c.unread);
    EXPECT_EQ(log_lines(), c.lines);
    for (const auto& r : logs.records()) EXPECT_EQ(r.target, "child") << r.message;
  }
}

TEST_F(GameProcess, TheWatcherReportsTheExitThenPushesTheBookmarks) {
  Paths paths;
  paths.root = box.data_dir();
  paths.game_dir = box.data_dir() / "game";
  // Bookmarks for the push to send (to a game server that is not there: it logs).
  std::filesystem::create_directories(jei::jei_world_dir(paths.game_dir));
  std::ofstream(jei::jei_world_dir(paths.game_dir) / "bookmarks.ini") << "item";
  auto game = start({"-c", "echo out; echo err >&2; exit 3"});
  spawn_output_pipe(box.ctx(), stdout_of(game), "[mc]");
  spawn_output_pipe(box.ctx(), stderr_of(game), "[mc]");
  spawn_output_pipe(box.ctx(), std::nullopt, "[mc]");
  GameRunningFlag running = GameRunningFlag::running();
  runtime.block_on(watch_game_process(box.ctx(), std::move(game), running, paths, "Steve"));

  EXPECT_FALSE(running.is_running());
  ASSERT_TRUE(box.shell().wait_for_events_named("mc-log", 3));
  auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("[mc] exited with Some(3)")), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("[mc] out")), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("[mc] err")), lines.end());

  // "mc-exited" follows the exit line; the bookmark push comes after both.
  auto events = box.shell().events();
  auto exit_line = std::find(events.begin(), events.end(), RecordedEvent{"", "mc-log", J("[mc] exited with Some(3)")});
  auto exited = std::find(events.begin(), events.end(), RecordedEvent{"", "mc-exited", "3"});
  ASSERT_NE(exited, events.end());
  EXPECT_LT(exit_line, exited);
  auto exit_record = logs.containing("minecraft exited");
  ASSERT_EQ(exit_record.size(), 1u);
  EXPECT_EQ(exit_record[0].target, "zorvanel_launcher_lib::launch");
  EXPECT_NE(exit_record[0].message.find("game_dir=" + log::quoted(paths.game_dir.string())), std::string::npos);
  auto records = logs.records();
  auto exit_at = std::find_if(records.begin(), records.end(),
                              [](const auto& r) { return r.message.starts_with("minecraft exited"); });
  auto push_at = std::find_if(records.begin(), records.end(),
                              [](const auto& r) { return r.target == "zorvanel_launcher_lib::jei_sync"; });
  ASSERT_NE(push_at, records.end());
  EXPECT_LT(exit_at, push_at);
}

TEST_F(GameProcess, AnExitWithoutACodeIsReportedAsNone) {
  // Ended by a signal: no exit code to report.
  auto game = start({"-c", "kill -9 $$"});
  GameRunningFlag running = GameRunningFlag::running();
  runtime.block_on(watch_game_process(box.ctx(), std::move(game), running, Paths{}, "Steve"));
  EXPECT_FALSE(running.is_running());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{J("[mc] exited with None")}));
  EXPECT_EQ(box.shell().events_named("mc-exited").at(0).payload, "null");
}

TEST_F(GameProcess, AStreamThatStopsForwardingIsClosedSoTheGameNeverBlocksOnIt) {
  // A line in another encoding stops the forwarding of standard output; the game then
  // writes far more than a pipe holds. Its writes must fail rather than wait for a reader
  // that is gone, so the game ends and the watcher reports it.
  auto game = start({"-c", "printf 'caf\\351\\n'; i=0; while [ $i -lt 2000 ]; do "
                           "echo 0123456789012345678901234567890123456789012345678901234567890123456789 "
                           "2>/dev/null || exit 7; i=$((i+1)); done; exit 0"});
  spawn_output_pipe(box.ctx(), stdout_of(game), "[mc]");
  spawn_output_pipe(box.ctx(), stderr_of(game), "[mc]");
  GameRunningFlag running = GameRunningFlag::running();
  runtime.spawn(watch_game_process(box.ctx(), game, running, Paths{}, "Steve"));
  const bool reported = box.shell().wait_for_events_named("mc-exited", 1);
  if (!reported) game->kill();
  ASSERT_TRUE(reported);
  // The failed write ends the stand-in (code 7), or the broken pipe does (no code).
  const std::string code = box.shell().events_named("mc-exited").at(0).payload;
  EXPECT_TRUE(code == "7" || code == "null") << code;
  EXPECT_EQ(log_lines().size(), 1u);  // the exit line alone
}

}  // namespace
}  // namespace zorvanel::launch
