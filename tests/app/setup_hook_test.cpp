/*
 * Tests setup_app, the start-up step that resolves the launcher's folders, writes the settings and
 * creates the game and cache folders for the stored channel. It also logs the outcome and brings
 * the main window forward. Each test runs it against a sandbox and its recording shell, then
 * inspects the folders, the captured log lines and the recorded window operations. One test
 * afterwards builds a command handler, showing that a settings warning held back during set-up
 * reaches the log panel with the page's first command.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "app/detail/dispatch.hpp"
#include "app/detail/setup_hook.hpp"
#include "support/file_util.hpp"
#include "support/invoke_util.hpp"
#include "support/log_capture.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/shell_events.hpp"

namespace zorvanel {
namespace {

namespace fs = std::filesystem;

// The exact sequence expected on the main window: shown, restored, made always-on-top, focused,
// then released from always-on-top.
const std::vector<test::WindowOperation> kToFront{{"main", "show"},
                                                  {"main", "unminimize"},
                                                  {"main", "always_on_top=true"},
                                                  {"main", "focus"},
                                                  {"main", "always_on_top=false"}};

TEST(SetupHook, FirstStartCreatesTheFoldersAndBringsTheWindowToTheFront) {
  test::LauncherSandbox t;
  test::LogCapture capture("info");
  setup_app(t.ctx(), t.shell());
  EXPECT_TRUE(fs::is_regular_file(t.data_dir() / "settings.json"));
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game"));
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "cache"));
  auto ready = capture.starting(log::Level::Info, "launcher dirs ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].target, "zorvanel_launcher_lib");
  // The message carries the resolved paths in the form paths_debug gives them.
  EXPECT_EQ(ready[0].message, "launcher dirs ready dirs=" + paths_debug(*resolve_paths(t.ctx())));
  EXPECT_EQ(t.shell().window_operations(), kToFront);
}

TEST(SetupHook, UsesTheChannelInTheSettings) {
  test::LauncherSandbox t;
  // Saved settings with the Dev channel make set-up create game-dev and not the stable game
  // folder.
  ASSERT_TRUE(save_settings(t.data_dir(), Settings{Channel::Dev, true, "", "", std::nullopt}).ok());
  setup_app(t.ctx(), t.shell());
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game-dev"));
  EXPECT_FALSE(fs::exists(t.data_dir() / "game"));
}

// The set-up hook runs before the page has loaded, so the log-panel line about a settings
// file it had to set aside waits for the page's first command; once the page has called
// one, a file found broken later is told by the command that finds it.
TEST(SetupHook, AnUnreadableSettingsFileIsToldOnceThePageCalls) {
  test::CommandSandbox t;
  // max_heap_mb is written as a string, which leaves this file unreadable as settings.
  test::write_file(t.data_dir() / "settings.json", R"({"migrated_default_stable":true,"max_heap_mb":"6144"})");
  setup_app(t.ctx(), t.shell());
  // Set-up itself puts nothing on the log panel.
  EXPECT_TRUE(test::log_lines(t.shell()).empty());
  auto handler = make_command_handler(t.ctx());

  auto channel = test::invoke(handler, "get_channel");
  ASSERT_TRUE(channel && channel->ok) << (channel ? channel->json : "not taken");
  auto lines = test::log_lines(t.shell());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[launcher] settings.json не читается (")) << lines[0];

  // A truncated file written after the page has called is reported by the next command that reads
  // it, as a second line.
  test::write_file(t.data_dir() / "settings.json", "{");
  auto options = test::invoke(handler, "get_launch_options");
  ASSERT_TRUE(options && options->ok) << (options ? options->json : "not taken");
  lines = test::log_lines(t.shell());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("[launcher] settings.json не читается (")) << lines[1];
}

TEST(SetupHook, FolderFailuresAreLoggedAndTheWindowStillShows) {
  test::LauncherSandbox t;
  // With neither location no data folder resolves, so set-up logs one error and no ready line, yet
  // the window still comes forward.
  t.set_executable(std::nullopt);
  t.set_roaming(std::nullopt);
  test::LogCapture capture("info");
  setup_app(t.ctx(), t.shell());
  auto failed = capture.starting(log::Level::Error, "launcher dirs setup failed: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, "launcher dirs setup failed: no data_dir available");
  EXPECT_TRUE(capture.starting(log::Level::Info, "launcher dirs ready").empty());
  EXPECT_EQ(t.shell().window_operations(), kToFront);
}

TEST(SetupHook, GameFolderFailureIsIgnored) {
  test::LauncherSandbox t;
  // Failing to create the game folder is not reported: cache is still made and set-up still logs
  // ready.
  test::write_file(t.data_dir() / "game", "a file where the folder goes");
  test::LogCapture capture("info");
  setup_app(t.ctx(), t.shell());
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "cache"));
  EXPECT_EQ(capture.starting(log::Level::Info, "launcher dirs ready").size(), 1u);
}

TEST(SetupHook, NoMainWindowNoWindowOperations) {
  test::LauncherSandbox t;
  // Without a main window, set-up performs no window operations but still creates the folders.
  t.shell().remove_window("main");
  setup_app(t.ctx(), t.shell());
  EXPECT_TRUE(t.shell().window_operations().empty());
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game"));
}

}  // namespace
}  // namespace zorvanel
