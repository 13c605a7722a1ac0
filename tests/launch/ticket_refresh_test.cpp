// The join-ticket refresh against the fake game server, with a short period.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "play_world.hpp"
#include "base/fs.hpp"
#include "launch/detail/ticket_file.hpp"
#include "launch/detail/ticket_refresh.hpp"

namespace zorvanel::launch {
namespace {

using namespace std::chrono_literals;

class TicketRefresh : public ::testing::Test {
 protected:
  TicketRefresh() { player.sign_in(); }

  // Runs the refresh on the player's run time; the future is ready when it ended.
  std::future<void> start(GameRunningFlag running, std::chrono::milliseconds period = 20ms) {
    const Paths p = player.paths();
    std::filesystem::create_directories(p.game_dir);
    return std::async(std::launch::async, [this, p, running, period] {
      player.runtime.block_on(refresh_join_ticket(player.ctx(), p.root, p.game_dir, "Steve", running, period));
    });
  }
  static bool ended(std::future<void>& f) { return f.wait_for(20s) == std::future_status::ready; }
  std::string ticket_text() {
    auto t = fs::read_text_file(ticket_file_path(player.paths().game_dir));
    return t ? *t : "(unreadable)";
  }
  std::size_t logins() const { return player.api_requests_to("/api/auth/login"); }
  std::vector<test::LogRecord> warnings() const { return player.logs.starting(log::Level::Warn, ""); }

  test::PlayWorld player;
};

TEST_F(TicketRefresh, EachCycleWritesAFreshTicketUntilTheGameHasEnded) {
  const Paths p = player.paths();
  std::filesystem::create_directories(p.game_dir);
  ASSERT_TRUE(write_ticket_file(ticket_file_path(p.game_dir), "ticket-at-start").ok());
  GameRunningFlag running = GameRunningFlag::running();
  auto task = start(running);
  ASSERT_TRUE(player.env.api.wait_for_requests(4));  // two challenges, two logins
  running.mark_exited();
  ASSERT_TRUE(ended(task));

  EXPECT_GE(logins(), 2u);
  EXPECT_TRUE(ticket_text().starts_with("ticket-Steve-")) << ticket_text();
  EXPECT_TRUE(player.game.refusals().empty());
  EXPECT_TRUE(warnings().empty());
  ASSERT_EQ(player.logs.containing("ticket-refresh stopped (mc exited)").size(), 1u);
  // The tickets themselves never reach the log.
  for (const auto& r : player.logs.records())
    EXPECT_EQ(r.message.find("ticket-Steve-"), std::string::npos) << r.message;
}

TEST_F(TicketRefresh, AGameThatEndedBeforeTheFirstCycleCausesNoRequest) {
  GameRunningFlag running = GameRunningFlag::running();
  running.mark_exited();
  auto task = start(running, 1h);
  ASSERT_TRUE(ended(task));
  EXPECT_TRUE(player.env.api.requests().empty());
  EXPECT_EQ(player.logs.containing("ticket-refresh stopped (mc exited)").size(), 1u);
}

TEST_F(TicketRefresh, FailedCyclesAreWarningsAndTheNextCycleTriesAgain) {
  const Paths p = player.paths();
  std::filesystem::create_directories(p.game_dir);
  ASSERT_TRUE(write_ticket_file(ticket_file_path(p.game_dir), "ticket-at-start").ok());
  player.game.script("POST", "/api/auth/challenge", {403, R"({"error":"nope"})"});
  GameRunningFlag running = GameRunningFlag::running();
  auto task = start(running);
  ASSERT_TRUE(player.env.api.wait_for_requests(2));
  running.mark_exited();
  ASSERT_TRUE(ended(task));

  EXPECT_EQ(logins(), 0u);
  EXPECT_EQ(ticket_text(), "ticket-at-start");
  const auto failed = player.logs.starting(log::Level::Warn, "ticket-refresh fetch failed: ");
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(failed[0].message, R"(ticket-refresh fetch failed: server status 403: {"error":"nope"})");
  EXPECT_EQ(failed[0].target, "zorvanel_launcher_lib::launch");
}

TEST_F(TicketRefresh, ATicketFileThatCannotBeWrittenIsAWarning) {
  std::filesystem::create_directories(ticket_file_path(player.paths().game_dir) / "in-the-way");
  GameRunningFlag running = GameRunningFlag::running();
  auto task = start(running);
  ASSERT_TRUE(player.env.api.wait_for_requests(4));
  running.mark_exited();
  ASSERT_TRUE(ended(task));
  EXPECT_GE(player.logs.starting(log::Level::Warn, "ticket-refresh write failed: ").size(), 1u);
  EXPECT_TRUE(player.logs.starting(log::Level::Warn, "ticket-refresh fetch failed").empty());
}

#ifdef _WIN32
// The game holds its ticket file open while it reads it (without delete sharing): Windows then
// refuses to replace it. The refresh tries again as the platform does (10 times, 2 s apart);
// a hold that outlasts them costs that cycle's ticket only: the old one stays whole and
// readable, and the next cycle writes a fresh one.
TEST_F(TicketRefresh, ATicketFileTheGameHoldsOpenIsKeptWholeAndReplacedOnceItLetsGo) {
  const Paths p = player.paths();
  std::filesystem::create_directories(p.game_dir);
  const std::filesystem::path ticket = ticket_file_path(p.game_dir);
  ASSERT_TRUE(write_ticket_file(ticket, "ticket-at-start").ok());
  HANDLE game_reading = CreateFileW(ticket.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(game_reading, INVALID_HANDLE_VALUE);
  GameRunningFlag running = GameRunningFlag::running();
  auto task = start(running);
  const bool refused = player.logs.wait_for("ticket-refresh write failed: ", 60s);
  const std::string held_text = ticket_text();
  CloseHandle(game_reading);
  ASSERT_TRUE(refused);
  EXPECT_EQ(held_text, "ticket-at-start");
  const auto failed = player.logs.starting(log::Level::Warn, "ticket-refresh write failed: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].message.find(" is in use by another process (tried 10 times): "), std::string::npos)
      << failed[0].message;

  // The next cycle finds the file free (the guard outlasts a cycle and its retries).
  const auto guard = std::chrono::steady_clock::now() + 60s;
  while (!ticket_text().starts_with("ticket-Steve-") && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(10ms);
  }
  running.mark_exited();
  ASSERT_TRUE(ended(task));
  EXPECT_TRUE(ticket_text().starts_with("ticket-Steve-")) << ticket_text();
}
#endif

TEST_F(TicketRefresh, WithoutAUsableKeyNothingIsRefreshed) {
  // A folder where the key file is expected cannot be read as a key.
  std::filesystem::remove(player.data_dir() / "keystore.bin");
  std::filesystem::create_directories(player.data_dir() / "keystore.bin");
  GameRunningFlag running = GameRunningFlag::running();
  auto task = start(running);
  ASSERT_TRUE(ended(task));
  EXPECT_TRUE(running.is_running());
  EXPECT_TRUE(player.env.api.requests().empty());
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].message.starts_with("ticket-refresh: no key, not refreshing: io: ")) << w[0].message;
  EXPECT_TRUE(player.logs.containing("ticket-refresh stopped").empty());
}

}  // namespace
}  // namespace zorvanel::launch
