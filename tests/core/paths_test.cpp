/*
 * Tests resolve_data_dir, paths_for_channel and resolve_paths against a LauncherSandbox that fakes
 * the executable's location and the roaming folder. The data folder is used beside the executable
 * when a probe there works; otherwise it falls back to roaming/zorvanel, and the choice is made
 * again on every call. Channel paths derive from that root and from the channel in the settings,
 * without creating the game or cache folders.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "support/file_util.hpp"
#include "support/launcher_sandbox.hpp"

namespace zorvanel {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, BesideAWritableExecutable) {
  test::LauncherSandbox t;
  auto root = resolve_data_dir(t.ctx());
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(*root, t.data_dir());
  EXPECT_TRUE(fs::is_directory(*root));
  // The .write-test probe is removed after a successful check, and the roaming folder is not
  // created when the folder beside the executable works.
  EXPECT_FALSE(fs::exists(*root / ".write-test"));
  EXPECT_FALSE(fs::exists(t.roaming_dir()));
}

TEST(DataFolder, FallsBackToTheRoamingFolder) {
  // Each case makes the folder beside the executable unusable in a way that stops root too.
  struct Case {
    const char* what;
    // spoil breaks the sandbox before resolving; beside_folder_remains says whether the data
    // folder beside the executable should still be a directory afterwards.
    void (*spoil)(test::LauncherSandbox&);
    bool beside_folder_remains;
  };
  const Case cases[] = {
      {"probe path taken by a folder",
       [](test::LauncherSandbox& t) { fs::create_directories(t.data_dir() / ".write-test"); }, true},
      {"data folder name taken by a file", [](test::LauncherSandbox& t) { test::write_file(t.data_dir(), "x"); },
       false},
      {"executable folder is a file",
       [](test::LauncherSandbox& t) {
         // The executable's parent is a regular file, so no data folder can be created beside it.
         test::write_file(t.base() / "plain", "x");
         t.set_executable(t.base() / "plain" / "zorvanel-launcher");
       },
       false},
      {"no executable path", [](test::LauncherSandbox& t) { t.set_executable(std::nullopt); }, false},
      {"executable without a folder", [](test::LauncherSandbox& t) { t.set_executable(fs::path("zl")); }, false},
  };
  // Every spoiled case must still resolve, to roaming/zorvanel, which is created on demand.
  for (const Case& c : cases) {
    test::LauncherSandbox t;
    c.spoil(t);
    auto root = resolve_data_dir(t.ctx());
    ASSERT_TRUE(root.ok()) << c.what << ": " << root.error();
    EXPECT_EQ(*root, t.roaming_dir() / "zorvanel") << c.what;
    EXPECT_TRUE(fs::is_directory(*root)) << c.what;
    EXPECT_EQ(fs::is_directory(t.data_dir()), c.beside_folder_remains) << c.what;
  }
}

TEST(DataFolder, FailuresWhenNeitherFolderWorks) {
  test::LauncherSandbox t;
  t.set_executable(std::nullopt);
  t.set_roaming(std::nullopt);
  auto none = resolve_data_dir(t.ctx());
  ASSERT_FALSE(none.ok());
  // With neither an executable path nor a roaming folder there is no candidate at all, and
  // resolve_paths passes the same error through.
  EXPECT_EQ(none.error(), "no data_dir available");
  EXPECT_EQ(resolve_paths(t.ctx()).error(), "no data_dir available");

  test::write_file(t.base() / "plain", "x");
  // A roaming path that is a regular file makes creating roaming/zorvanel fail, and the error text
  // carries the OS error number.
  t.set_roaming(t.base() / "plain");
  auto os_error = resolve_data_dir(t.ctx());
  ASSERT_FALSE(os_error.ok());
  EXPECT_NE(os_error.error().find("(os error "), std::string::npos) << os_error.error();
}

TEST(DataFolder, SwitchesBackWhenTheExecutableFolderBecomesWritable) {
  test::LauncherSandbox t;
  fs::create_directories(t.data_dir() / ".write-test");
  // The fallback is not remembered: once the blocking probe directory is gone, the next call picks
  // the folder beside the executable again.
  EXPECT_EQ(*resolve_data_dir(t.ctx()), t.roaming_dir() / "zorvanel");
  fs::remove(t.data_dir() / ".write-test");
  EXPECT_EQ(*resolve_data_dir(t.ctx()), t.data_dir());
}

TEST(ChannelPaths, LayoutPerChannelWithoutCreatingTheGameFolder) {
  test::LauncherSandbox t;
  const std::pair<Channel, const char*> cases[] = {
      {Channel::Stable, "game"}, {Channel::Beta, "game-beta"}, {Channel::Dev, "game-dev"}};
  // Stable maps to "game", Beta to "game-beta" and Dev to "game-dev"; the cache folder and the
  // session file are shared by all channels.
  for (const auto& [channel, dir] : cases) {
    auto p = paths_for_channel(t.ctx(), channel);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->root, t.data_dir());
    EXPECT_EQ(p->game_dir, t.data_dir() / dir);
    EXPECT_EQ(p->cache_dir, t.data_dir() / "cache");
    EXPECT_EQ(p->session_file, t.data_dir() / "session.json");
    EXPECT_EQ(p->channel, channel);
    EXPECT_FALSE(fs::exists(p->game_dir));
    EXPECT_FALSE(fs::exists(p->cache_dir));
  }
}

TEST(ChannelPaths, ResolveFollowsTheSettingsAndMigratesThem) {
  test::LauncherSandbox t;
  test::write_file(t.data_dir() / "settings.json", R"({"channel":"dev"})");
  auto first = resolve_paths(t.ctx());
  ASSERT_TRUE(first.ok());
  // A settings file without migrated_default_stable is switched to Stable once and rewritten with
  // the flag set, so its dev channel is discarded.
  EXPECT_EQ(first->channel, Channel::Stable);  // the one-time migration
  EXPECT_EQ(test::read_file(t.data_dir() / "settings.json"),
            settings_json(Settings{Channel::Stable, true, "", "", std::nullopt}));

  ASSERT_TRUE(save_settings(t.data_dir(), Settings{Channel::Beta, true, "", "", std::nullopt}).ok());
  // After the migration the saved channel is honoured, and Beta gives game-beta.
  EXPECT_EQ(resolve_paths(t.ctx())->game_dir, t.data_dir() / "game-beta");
}

TEST(ChannelPaths, DebugForm) {
  Paths p{"/d/zorvanel", "/d/zorvanel/game-dev", "/d/zorvanel/cache", "/d/zorvanel/session.json", Channel::Dev};
  // paths_debug quotes each path and writes the channel as its bare enum name.
  EXPECT_EQ(paths_debug(p),
            "Paths { root: \"/d/zorvanel\", game_dir: \"/d/zorvanel/game-dev\", cache_dir: \"/d/zorvanel/cache\", "
            "session_file: \"/d/zorvanel/session.json\", channel: Dev }");
}

}  // namespace
}  // namespace zorvanel
