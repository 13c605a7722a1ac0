/*
 * Exercises the launcher's core commands (paths, channel, system check and opening the server
 * page) through a command handler bound to a sandboxed context. Each test checks the JSON an
 * answer carries and the files it leaves in the sandbox's data folder. The fixture builds one
 * handler per test from the sandbox's context. call() sends a command with JSON arguments, and
 * stored() reloads the settings from the data folder so assertions see what the command wrote
 * there.
 */
#include <gtest/gtest.h>

#include "app/detail/core_commands.hpp"
#include "app/detail/dispatch.hpp"
#include "core/settings.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"
#include "support/file_util.hpp"
#include "support/invoke_util.hpp"
#include "support/launcher_sandbox.hpp"

namespace zorvanel {
namespace {

namespace fs = std::filesystem;
using test::invoke;

class CoreCommands : public ::testing::Test {
 protected:
  // When the name is not dispatched, this records a test failure and returns a failed answer
  // reading "not taken", so callers can read .json without checking the optional.
  test::Answer call(const char* command, const char* args = "{}") {
    auto a = invoke(handler, command, args);
    EXPECT_TRUE(a.has_value()) << command;
    return a.value_or(test::Answer{false, "not taken"});
  }
  Settings stored() { return load_settings(t.data_dir()); }

  test::CommandSandbox t;
  // Declared after t, so the sandbox is built first and its context exists when the handler is
  // made from it.
  CommandHandler handler = make_command_handler(t.ctx());
};

TEST_F(CoreCommands, GetPathsAndChannel) {
  auto paths = call("get_paths");
  ASSERT_TRUE(paths.ok) << paths.json;
  const std::string root = path_to_text(t.data_dir());
  const std::string game = path_to_text(t.data_dir() / "game");
  // The comparison is on exact text, so the key order game_dir, root, channel matters; a fresh
  // sandbox answers the stable channel and the plain game folder.
  EXPECT_EQ(paths.json,
            "{\"game_dir\":" + json::quote(game) + ",\"root\":" + json::quote(root) + ",\"channel\":\"stable\"}");
  EXPECT_EQ(call("get_channel").json, "\"stable\"");
  // Resolving the paths wrote the settings; it does not create the game folder.
  EXPECT_TRUE(fs::exists(t.data_dir() / "settings.json"));
  EXPECT_FALSE(fs::exists(t.data_dir() / "game"));
}

TEST_F(CoreCommands, SetChannelParsesLenientlyAndCreatesTheGameFolder) {
  // Names are trimmed and matched without regard to case, so "  DEV  " gives dev; an unknown or
  // empty name falls back to stable, which is why the last two cases both expect stable.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"channel":"  DEV  "})", "dev"},
      {R"({"channel":"Beta "})", "beta"},
      {R"({"channel":"nightly"})", "stable"},
      {R"({"channel":""})", "stable"},
  };
  for (const auto& [args, want] : cases) {
    auto a = call("set_channel", args);
    ASSERT_TRUE(a.ok) << args << " " << a.json;
    EXPECT_EQ(a.json, "\"" + std::string(want) + "\"");
    EXPECT_EQ(channel_as_str(stored().channel), want);
    // Every switch, whichever channel it lands on, also marks the default-stable migration as
    // done.
    EXPECT_TRUE(stored().migrated_default_stable);
    EXPECT_EQ(call("get_channel").json, "\"" + std::string(want) + "\"");
  }
  // Each channel other than stable gets its own game-<channel> folder, while stable uses plain
  // game.
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game-dev"));
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game-beta"));
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "game"));

  auto bad = call("set_channel", R"({"channel":2})");
  EXPECT_FALSE(bad.ok);
  // rfind at position 0 checks only that the answer starts with this prefix; the text after
  // "invalid type" is not compared.
  EXPECT_EQ(bad.json.rfind("\"invalid args `channel` for command `set_channel`: invalid type", 0), 0u) << bad.json;
}

TEST_F(CoreCommands, SetChannelKeepsTheSwitchWhenTheGameFolderFails) {
  // A regular file at the folder's path makes creating game-beta fail.
  test::write_file(t.data_dir() / "game-beta", "a file where the folder goes");
  auto a = call("set_channel", R"({"channel":"beta"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("(os error "), std::string::npos) << a.json;
  // The channel is stored as beta even though the answer is an error, so the switch outlives the
  // folder failure.
  EXPECT_EQ(stored().channel, Channel::Beta);
}

TEST_F(CoreCommands, SupportedSystemCheck) {
  auto a = call("check_windows_supported");
  ASSERT_TRUE(a.ok) << a.json;
  const auto s = platform::system_support();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(a.json, system_support_json(*s));
  // A fixed input checks the JSON shape independently of the machine the test runs on.
  EXPECT_EQ(system_support_json({false, "Windows 10 (build 17762)"}),
            R"json({"supported":false,"version":"Windows 10 (build 17762)"})json");
}

TEST_F(CoreCommands, OpenSubportalOpensTheLauncherServersRootPage) {
  auto a = call("open_subportal");
  EXPECT_TRUE(a.ok) << a.json;
  // The recorded URLs show exactly one open, of the root page of the server address the sandbox
  // provides.
  EXPECT_EQ(t.shell().opened_urls(), std::vector<std::string>{"https://127.0.0.1:2/"});
  // Once the shell is set to fail, its error text reaches the page unchanged as a JSON string.
  t.shell().set_open_url_error("no handler for https");
  auto b = call("open_subportal");
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.json, "\"no handler for https\"");
}

TEST_F(CoreCommands, PathFailuresReachThePage) {
  // With neither an executable path nor a roaming folder no data folder can be resolved, and every
  // path-dependent command answers the same error text.
  t.set_executable(std::nullopt);
  t.set_roaming(std::nullopt);
  for (const char* command : {"get_paths", "get_channel"}) {
    EXPECT_EQ(call(command).json, "\"no data_dir available\"") << command;
  }
  EXPECT_EQ(call("set_channel", R"({"channel":"dev"})").json, "\"no data_dir available\"");
}

}  // namespace
}  // namespace zorvanel
