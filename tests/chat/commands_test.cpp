/*
 * Drives the chat command handler as a window's call would reach it: test::invoke passes a command
 * name, JSON arguments and the calling window's label, and each answer's ok flag and JSON text are
 * checked against the recording shell, the fake API server and the process-wide chat subscription.
 * A command with nothing to return answers "null". A failure answers with a JSON string holding
 * the error's display text, so "auth:", "server:" and "validation:" texts reach the window as
 * written.
 */
#include <gtest/gtest.h>

#include "app/detail/dispatch.hpp"
#include "chat/subscription.hpp"
#include "chat_fixture.hpp"
#include "support/fake_chat_stream.hpp"
#include "support/invoke_util.hpp"

namespace zorvanel::chat {
namespace {

class ChatCommands : public test::ChatFixture {
 protected:
  // An empty result from invoke means the handler did not take the command. The expectation then
  // fails, and a failing "not taken" answer stands in so the caller's later checks report against
  // it instead of dereferencing nothing.
  test::Answer call(std::string command, std::string args = "{}", std::string window = "chat") {
    auto a = test::invoke(handler, std::move(command), std::move(args), std::move(window));
    EXPECT_TRUE(a.has_value());
    return a.value_or(test::Answer{false, "not taken"});
  }
  // Built from the fixture's context before any test body runs, so sign-in done later in a test is
  // still seen by later calls.
  CommandHandler handler = make_command_handler(ctx());
};

TEST_F(ChatCommands, OpenWindowBuildsTheChatWindowOnceThenFocusesIt) {
  auto first = call("chat_open_window", "{}", "main");
  EXPECT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "null");
  auto created = shell().created_windows();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].label, "chat");
  EXPECT_EQ(created[0].page, "chat.html");
  EXPECT_EQ(created[0].title, "Zorvanel — chat");
  EXPECT_EQ(std::tuple(created[0].width, created[0].height, created[0].min_width, created[0].min_height),
            std::tuple(560, 760, 380, 400));
  // Building the window counts as a creation and not as an operation on an existing window, so the
  // operation list stays empty until the second call.
  EXPECT_TRUE(shell().window_operations().empty());

  auto second = call("chat_open_window", "{}", "main");
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(shell().created_windows().size(), 1u);
  EXPECT_EQ(shell().window_operations(), (std::vector<test::WindowOperation>{{"chat", "focus"}}));

  // Closed by the user: the next call builds a fresh one.
  shell().remove_window("chat");
  EXPECT_TRUE(call("chat_open_window", "{}", "main").ok);
  EXPECT_EQ(shell().created_windows().size(), 2u);
}

TEST_F(ChatCommands, OpenWindowFailureIsTheShellText) {
  shell().set_create_window_error("shell: no display");
  auto a = call("chat_open_window", "{}", "main");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("shell: no display")");
}

// Subscribing before sign-in fails with the auth text. After sign-in the subscription opens one
// connection to the fake stream, and a server event reaches only the "chat" window as
// "chat-event".
TEST_F(ChatCommands, SubscribeAndUnsubscribeDriveTheProcessWideStream) {
  test::FakeChatStream stream(env.api);
  EXPECT_EQ(call("chat_subscribe").json, R"("auth: profile not found — login first")");
  sign_in();
  auto sub = call("chat_subscribe");
  EXPECT_TRUE(sub.ok) << sub.json;
  EXPECT_EQ(sub.json, "null");
  auto c = stream.next_connection();
  ASSERT_TRUE(c);
  c->send_event(R"({"type":"chat","name":"alex","message":"hi"})");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
  EXPECT_EQ(shell().events_named("chat-event")[0].window, "chat");

  // The task handle is taken before unsubscribing, so the old task can still be watched after the
  // subscription has moved on.
  const TaskHandle task = chat_subscription(ctx()).current_task();
  EXPECT_EQ(call("chat_unsubscribe").json, "null");
  EXPECT_TRUE(chat_subscription(ctx()).current_task().finished());
  // The subscription reports its task finished at once, but the held handle may lag behind; it is
  // polled for up to 2000 × 5 ms, about 10 s.
  for (int i = 0; i < 2000 && !task.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(task.finished());
}

// A send answers "null" on 200. A 400 from the server becomes "server: 400" plus the body. "§" is
// refused as control_chars before anything is sent. The players answer is handed on as JSON.
TEST_F(ChatCommands, MessageCommandsAnswerNullOrTheErrorText) {
  sign_in();
  env.api.route("POST", "/api/chat/send", test::Reply{200});
  env.api.route("POST", "/api/chat/dm", test::Reply{400, {}, "no such player"});
  env.api.route("GET", "/api/chat/players", test::Reply{200, {}, R"({"online":1,"max":20,"players":["Steve"]})"});
  EXPECT_EQ(call("chat_send", R"({"text":" hi "})").json, "null");
  EXPECT_EQ(call("chat_dm", R"({"to":"ghost","text":"hi"})").json, R"("server: 400 no such player")");
  EXPECT_EQ(call("chat_send", R"({"text":"a§"})").json, R"("validation: control_chars")");
  auto players = call("chat_players");
  EXPECT_TRUE(players.ok);
  EXPECT_EQ(players.json, R"({"online":1,"max":20,"players":["Steve"]})");
}

// The link status with a token hands on the server's JSON. Without a token the argument error
// names `token` and the command. Starting a link needs a profile. Only the status call reaches the
// API, so the request count is 1.
TEST_F(ChatCommands, TelegramCommands) {
  env.api.route("GET", "/api/tg/link/status", test::Reply{200, {}, R"({"status":"pending"})"});
  EXPECT_EQ(call("tg_link_status", R"({"token":"t"})").json, R"({"status":"pending"})");
  auto missing = call("tg_link_status", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("invalid args `token` for command `tg_link_status`"), std::string::npos);
  EXPECT_EQ(call("tg_link_start").json, R"("auth: profile not found — login first")");
  EXPECT_EQ(env.api.requests().size(), 1u);
}

}  // namespace
}  // namespace zorvanel::chat
