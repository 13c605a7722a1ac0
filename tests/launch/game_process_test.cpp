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
#include "launch/detail/game_process.hpp"
#include "support/windows_skips.hpp"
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
  // The folders of a game in the sandbox (without bookmarks, unless a test writes some).
  Paths game_paths() {
    Paths paths;
    paths.root = box.data_dir();
    paths.game_dir = box.data_dir() / "game";
    return paths;
  }
  std::shared_ptr<platform::ChildProcess> start(std::vector<std::string> args) {
    auto child = platform::start_process(
        {.program = "/bin/sh", .args = std::move(args), .working_dir = {}, .env_overrides = {}});
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    return std::move(child).value();
  }

  test::LogCapture logs;
  test::LauncherSandbox box;
  Runtime& runtime = box.runtime();
};

TEST_F(GameProcess, LinesAreForwardedWithThePrefixAndWithoutLineEnds) {
  // A carriage return and line feed split across reads, an empty line, a last line
  // without a line end.
  forward({"first\r", "\n\nsec", "ond line", "\r\nlast"});
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{J("[mc] first"), J("[mc] "), J("[mc] second line"), J("[mc] last")}));
  std::vector<std::string> child;
  for (const auto& r : logs.records()) {
    if (r.target == "child") child.push_back(r.message);
  }
  EXPECT_EQ(child, (std::vector<std::string>{"[mc] first", "[mc] ", "[mc] second line", "[mc] last"}));
}

TEST_F(GameProcess, TextInAnotherEncodingIsForwardedLossilyAndOnlyAReadErrorStopsTheStream) {
  ZL_SKIP_ON_WINDOWS(
      "runs its stand-in game as a /bin/sh script, which Windows cannot start (tests/windows checks the cp1251 output "
      "there)");
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::size_t unread;  // pieces left in the stream, which was closed all the same
  } cases[] = {
      // A Latin-1 byte: replaced, and the lines after it still arrive.
      {{"ok\n", "caf\xe9\n", "later\n"}, {J("[mc] ok"), J("[mc] caf" + r), J("[mc] later")}, 0},
      // A Windows-1251 path ("Иван"): each byte stands alone, so each gives one U+FFFD.
      {{"C:\\Users\\\xc8\xe2\xe0\xed\\x\n", "next\n"},
       {J("[mc] C:\\Users\\" + r + r + r + r + "\\x"), J("[mc] next")},
       0},
      // A multi-byte character cut short by the line end; a last line without a line end.
      {{"\xd0\n\xd0\x9f\xff"}, {J("[mc] " + r), J("[mc] \xd0\x9f" + r)}, 0},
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
    std::vector<std::string> child;
    for (const auto& rec : logs.records()) {
      EXPECT_EQ(rec.target, "child") << rec.message;
      child.push_back(json::quote(rec.message));
    }
    EXPECT_EQ(child, c.lines);  // the log holds the same text as the panel
  }
}

TEST_F(GameProcess, TheWatcherReportsTheExitThenPushesTheBookmarks) {
  ZL_SKIP_ON_WINDOWS(
      "runs its stand-in game as a /bin/sh script, which Windows cannot start (tests/windows checks the cp1251 output "
      "there)");
  Paths paths;
  paths.root = box.data_dir();
  paths.game_dir = box.data_dir() / "game";
  // Bookmarks for the push to send (to a game server that is not there: it logs).
  std::filesystem::create_directories(jei_sync::jei_world_dir(paths.game_dir));
  std::ofstream(jei_sync::jei_world_dir(paths.game_dir) / "bookmarks.ini") << "item";
  auto game = start({"-c", "echo out; echo err >&2; exit 3"});
  spawn_output_pipe(box.ctx(), stdout_of(game), "[mc]");
  spawn_output_pipe(box.ctx(), stderr_of(game), "[mc]");
  spawn_output_pipe(box.ctx(), std::nullopt, "[mc]");
  GameRunningFlag running = GameRunningFlag::running();
  runtime.block_on(
      watch_game_process(box.ctx(), std::move(game), running, paths, "Steve", jei_sync::PullOutcome::NoneYet));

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

TEST_F(GameProcess, TheLogSaysHowTheGameEnded) {
  ZL_SKIP_ON_WINDOWS(
      "runs its stand-in game as a /bin/sh script, which Windows cannot start (tests/windows checks the cp1251 output "
      "there)");
  const struct {
    const char* script;
    std::string line;    // in the log panel
    std::string exited;  // "mc-exited"
    std::string status;  // in the "minecraft exited" record
  } cases[] = {
      {"exit 3", "[mc] exited with Some(3)", "3", "status=exit code: 3 "},
      // Ended by a signal: no exit code for the page, the signal in the log.
      {"kill -9 $$", "[mc] exited with None", "null", "status=signal 9 "},
      {"kill -TERM $$", "[mc] exited with None", "null", "status=signal 15 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    box.shell().clear();
    logs.clear();
    auto game = start({"-c", c.script});
    GameRunningFlag running = GameRunningFlag::running();
    runtime.block_on(
        watch_game_process(box.ctx(), std::move(game), running, game_paths(), "Steve", jei_sync::PullOutcome::Pulled));
    EXPECT_FALSE(running.is_running());
    EXPECT_EQ(log_lines(), (std::vector<std::string>{J(c.line)}));
    EXPECT_EQ(box.shell().events_named("mc-exited").at(0).payload, c.exited);
    const auto record = logs.containing("minecraft exited");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0].message.find(c.status), std::string::npos) << record[0].message;
  }
}

TEST(ExitStatusText, NamesTheCodeTheSignalOrTheFailedWait) {
  EXPECT_EQ(exit_status_text(0, std::nullopt), "exit code: 0");
  EXPECT_EQ(exit_status_text(-1, std::nullopt), "exit code: -1");
  EXPECT_EQ(exit_status_text(std::nullopt, 9), "signal 9");
  EXPECT_EQ(exit_status_text(std::nullopt, std::nullopt), "wait failed");
}

TEST_F(GameProcess, AfterAFailedPullTheWatcherSkipsThePush) {
  const Paths paths = game_paths();
  std::filesystem::create_directories(jei_sync::jei_world_dir(paths.game_dir));
  std::ofstream(jei_sync::jei_world_dir(paths.game_dir) / "bookmarks.ini") << "item";
  const struct {
    jei_sync::PullOutcome pulled;
    std::string record;  // the bookmark sync's record after the exit
  } cases[] = {
      // The push is tried (and fails: no game server is listening here).
      {jei_sync::PullOutcome::Pulled, "jei push failed"},
      {jei_sync::PullOutcome::NoneYet, "jei push failed"},
      {jei_sync::PullOutcome::Unreadable, "jei push failed"},
      {jei_sync::PullOutcome::Failed, "jei push skipped: bookmarks were not pulled before the game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    logs.clear();
    runtime.block_on(
        watch_game_process(box.ctx(), start({"-c", "exit 0"}), GameRunningFlag::running(), paths, "Steve", c.pulled));
    std::vector<std::string> jei;
    for (const auto& r : logs.records()) {
      if (r.target == "zorvanel_launcher_lib::jei_sync") jei.push_back(r.message);
    }
    ASSERT_EQ(jei.size(), 1u);
    EXPECT_TRUE(jei[0].starts_with(c.record)) << jei[0];
    EXPECT_EQ(logs.starting(log::Level::Warn, c.record).size(), 1u);
  }
}

TEST_F(GameProcess, AGameWritingInTheSystemCodePageKeepsItsWholeOutputInThePanel) {
  ZL_SKIP_ON_WINDOWS(
      "runs its stand-in game as a /bin/sh script, which Windows cannot start (tests/windows checks the cp1251 output "
      "there)");
  // A line in another encoding first, then far more than a pipe holds: every line reaches
  // the panel, and the game is never left blocked on a stream nobody reads.
  auto game = start({"-c",
                     "printf 'caf\\351\\n'; i=0; while [ $i -lt 2000 ]; do "
                     "echo 0123456789012345678901234567890123456789012345678901234567890123456789 "
                     "2>/dev/null || exit 7; i=$((i+1)); done; echo last; exit 0"});
  spawn_output_pipe(box.ctx(), stdout_of(game), "[mc]");
  spawn_output_pipe(box.ctx(), stderr_of(game), "[mc]");
  GameRunningFlag running = GameRunningFlag::running();
  runtime.spawn(watch_game_process(box.ctx(), game, running, game_paths(), "Steve", jei_sync::PullOutcome::Pulled));
  const bool reported = box.shell().wait_for_events_named("mc-exited", 1);
  if (!reported) game->kill();
  ASSERT_TRUE(reported);
  EXPECT_EQ(box.shell().events_named("mc-exited").at(0).payload, "0");
  // The last lines may reach the panel after the exit line.
  ASSERT_TRUE(box.shell().wait_for_events_named("mc-log", 2003));
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("[mc] caf\xef\xbf\xbd")), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), J("[mc] last")), lines.end());
}

}  // namespace
}  // namespace zorvanel::launch
