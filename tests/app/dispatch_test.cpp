/*
 * Checks the command dispatcher against several rules. The built-in table must hold exactly the
 * expected names, once each, plus every name the pages call, and only exact names may be
 * dispatched. The chat window is limited to the commands its table entry allows. Body results,
 * failures and exceptions must all become page answers. Tests build a handler with
 * make_command_handler, over either the built-in table or a small test table, and drive it through
 * invoke, which yields nullopt when a name is not taken. The last test shows that two calls run at
 * the same time.
 */
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/detail/command_table.hpp"
#include "app/detail/dispatch.hpp"
#include "support/invoke_util.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/page_names.hpp"

namespace zorvanel {
namespace {

using test::invoke;

// The full list of built-in commands; the first test compares the table against it as sets, so
// order here does not matter.
const char* const kAllCommands[] = {
    "get_paths",
    "get_channel",
    "set_channel",
    "get_launch_options",
    "set_launch_options",
    "check_windows_supported",
    "open_subportal",
    "sync_and_launch",
    "get_profile",
    "get_session",
    "logout",
    "register_account",
    "claim_account",
    "login_account",
    "issue_temp_password",
    "tg_auth_start",
    "tg_auth_poll",
    "upload_skin",
    "chat_open_window",
    "chat_subscribe",
    "chat_unsubscribe",
    "chat_send",
    "chat_dm",
    "chat_players",
    "tg_link_start",
    "tg_link_status",
    "check_for_update",
    "install_update",
};

TEST(CommandTable, HoldsTheTwentyEightNamesOnce) {
  std::set<std::string_view> names;
  // insert returns false for a name already seen, so a duplicate entry fails the test with its
  // name.
  for (const CommandSpec& spec : command_table()) EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
  std::set<std::string_view> expected(std::begin(kAllCommands), std::end(kAllCommands));
  EXPECT_EQ(names, expected);
}

TEST(CommandTable, HoldsEveryCommandThePagesCall) {
  // The commands object maps a key to a command name; an empty object would let the loop pass
  // while proving nothing, hence the check.
  const auto commands = nlohmann::json::parse(test::kPageNamesJson).at("commands");
  EXPECT_FALSE(commands.empty());
  for (const auto& [key, name] : commands.items()) {
    EXPECT_NE(find_command(command_table(), name.get<std::string>()), nullptr) << key << ": " << name;
  }
}

TEST(Dispatch, UnknownNamesAreNotTaken) {
  test::CommandSandbox t;
  auto handler = make_command_handler(t.ctx());
  // Matching is exact: changed case, added spaces, a prefix, a trailing underscore, the empty name
  // and a prefixed name are all not taken.
  for (const char* name : {"Get_paths", "get_paths ", " get_paths", "", "get", "shell:app_version",
                           "check_windows_supported_", "GET_PATHS"}) {
    EXPECT_EQ(invoke(handler, name), std::nullopt) << name;
  }
}

// The chat window may call only what its table entry allows; the refusal comes before anything
// is read or written. Every other window may call every command.
TEST(Dispatch, ChatWindowMayCallOnlyWhatItsEntryAllows) {
  test::CommandSandbox t;
  auto handler = make_command_handler(t.ctx());
  for (const CommandSpec& spec : command_table()) {
    const std::string name(spec.name);
    EXPECT_TRUE(window_may_call("main", spec)) << name;
    // One shared argument object goes to every command; a refused command must answer the refusal
    // whatever its arguments.
    auto answer = invoke(handler, name, R"({"to":"a","text":"b","token":"c"})", "chat");
    ASSERT_TRUE(answer.has_value()) << name;
    const std::string refusal = "\"command `" + name + "` may not be called from the chat window\"";
    if (spec.chat_window == ChatWindow::MayCall) {
      EXPECT_NE(answer->json, refusal) << name;
      // An allowed command may resolve (and so create) the data folder.
      std::filesystem::remove_all(t.data_dir());
    } else {
      EXPECT_FALSE(answer->ok) << name;
      EXPECT_EQ(answer->json, refusal) << name;
      // The absence of a data folder shows the refusal came before the command resolved any path.
      EXPECT_FALSE(std::filesystem::exists(t.data_dir())) << name;
    }
  }
  // Play, the account's changes and the updater stay with the main window.
  for (const char* name : {"sync_and_launch", "logout", "install_update", "set_launch_options", "upload_skin"}) {
    auto answer = invoke(handler, name, "{}", "chat");
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(answer->json, "\"command `" + std::string(name) + "` may not be called from the chat window\"");
  }
  // The chat page's own calls are taken.
  for (const char* name : {"chat_subscribe", "chat_players", "get_profile"}) {
    auto answer = invoke(handler, name, "{}", "chat");
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(answer->json.find("may not be called"), std::string::npos) << name;
  }
}

// A small table of test bodies: what a body answers reaches the page, a failing body
// becomes its error text, and nothing a body does ends the process.
class DispatchBodies : public ::testing::Test {
 protected:
  // Echoes the calling window's label and the declared text argument, showing both reach the body.
  static asio::awaitable<CommandOutcome> echo(CommandCall& call) {
    co_return "{\"window\":\"" + call.window + "\",\"text\":\"" + call.args.text("text") + "\"}";
  }
  static asio::awaitable<CommandOutcome> refuse(CommandCall&) { co_return fail("io: disk full"); }
  static asio::awaitable<CommandOutcome> nothing(CommandCall&) { co_return null_result(); }
  // The throw comes before co_return, and the dispatcher turns it into an error answer naming the
  // command and the exception text.
  static asio::awaitable<CommandOutcome> throws(CommandCall&) {
    throw std::runtime_error("boom");
    co_return null_result();
  }
  // Reads an argument its table entry does not declare; the expected answer shows this becomes a
  // command failure.
  static asio::awaitable<CommandOutcome> misuse(CommandCall& call) { co_return call.args.text("undeclared"); }

  test::CommandSandbox t;
  // Each entry gives a name, the arguments it declares with their kind, and the body.
  std::vector<CommandSpec> table{
      {"echo", {{"text", ArgKind::Text}}, echo},
      {"refuse", {}, refuse},
      {"nothing", {}, nothing},
      {"throws", {}, throws},
      {"misuse", {}, misuse},
  };
  CommandHandler handler = make_command_handler(t.ctx(), table);
};

TEST_F(DispatchBodies, ResultsAndErrorsReachThePage) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"echo", R"({"text":"hi"})", true, R"({"window":"main","text":"hi"})"},
      {"refuse", "{}", false, R"("io: disk full")"},
      {"nothing", "{}", true, "null"},
      {"throws", "{}", false, R"("command `throws` failed: boom")"},
      {"misuse", "{}", false, R"("command `misuse` failed: command argument not declared: undeclared")"},
      {"echo", R"({"txt":"hi"})", false,
       R"("invalid args `text` for command `echo`: command echo missing required key text")"},
  };
  for (const Case& c : cases) {
    auto answer = invoke(handler, c.command, c.args);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command;
    EXPECT_EQ(answer->json, c.json) << c.command;
  }
}

TEST(Dispatch, CommandsRunConcurrently) {
  // Two calls of one body that each wait for the other to have started: they finish
  // only when the dispatcher runs them side by side.
  static std::mutex mu;
  static std::condition_variable cv;
  static int started = 0;
  std::vector<CommandSpec> table{{"meet", {}, [](CommandCall&) -> asio::awaitable<CommandOutcome> {
                                    std::unique_lock lock(mu);
                                    ++started;
                                    cv.notify_all();
                                    const bool met =
                                        cv.wait_for(lock, std::chrono::seconds(20), [] { return started >= 2; });
                                    co_return met ? null_result() : CommandOutcome(fail("alone"));
                                  }}};
  test::CommandSandbox t;
  auto handler = make_command_handler(t.ctx(), table);
  // One call starts on another thread while this thread makes the second, and both must succeed.
  auto first = std::async(std::launch::async, [&] { return invoke(handler, "meet"); });
  auto second = invoke(handler, "meet");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->ok) << second->json;
  auto a = first.get();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok) << a->json;
}

}  // namespace
}  // namespace zorvanel
