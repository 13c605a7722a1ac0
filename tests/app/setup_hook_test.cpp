#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "app/setup_hook.hpp"
#include "support/file_util.hpp"
#include "support/log_capture.hpp"
#include "support/launcher_sandbox.hpp"

namespace zorvanel {
namespace {

namespace fs = std::filesystem;

const std::vector<test::WindowOperation> kToFront{
    {"main", "show"}, {"main", "unminimize"}, {"main", "always_on_top=true"},
    {"main", "focus"}, {"main", "always_on_top=false"}};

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
  EXPECT_EQ(ready[0].message, "launcher dirs ready dirs=" + paths_debug(*resolve_paths(t.ctx())));
  EXPECT_EQ(t.shell().window_operations(), kToFront);
}

TEST(SetupHook, UsesTheChannelInTheSettings) {
  test::LauncherSandbox t;
  ASSERT_TRUE(save_settings(t.data_dir(), Settings{Channel::Dev, true, "", "", std::nullopt}).ok());
  setup_app(t.ctx(), t.shell());
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game-dev"));
  EXPECT_FALSE(fs::exists(t.data_dir() / "game"));
}

TEST(SetupHook, FolderFailuresAreLoggedAndTheWindowStillShows) {
  test::LauncherSandbox t;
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
  test::write_file(t.data_dir() / "game", "a file where the folder goes");
  test::LogCapture capture("info");
  setup_app(t.ctx(), t.shell());
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "cache"));
  EXPECT_EQ(capture.starting(log::Level::Info, "launcher dirs ready").size(), 1u);
}

TEST(SetupHook, NoMainWindowNoWindowOperations) {
  test::LauncherSandbox t;
  t.shell().remove_window("main");
  setup_app(t.ctx(), t.shell());
  EXPECT_TRUE(t.shell().window_operations().empty());
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game"));
}

}  // namespace
}  // namespace zorvanel
