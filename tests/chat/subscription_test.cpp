#include <gtest/gtest.h>

#include "chat/subscription.hpp"
#include "chat_fixture.hpp"
#include "support/fake_chat_stream.hpp"
#include "support/log_capture.hpp"

namespace zorvanel::chat {
namespace {

using namespace std::chrono_literals;

// Short delays so that reconnections happen within a test; the rules are the same.
constexpr StreamTiming kFast{4, 16, std::chrono::seconds(30)};

class ChatSubscriptionTest : public test::ChatFixture {
 protected:
  ~ChatSubscriptionTest() override { unsubscribe(); }

  Result<void, ChatError> subscribe() { return runtime.block_on(slot.subscribe(ctx())); }
  void unsubscribe() { runtime.block_on(slot.unsubscribe()); }
  static bool wait_finished(const TaskHandle& h) {
    for (int i = 0; i < 2000 && !h.finished(); ++i) std::this_thread::sleep_for(5ms);
    return h.finished();
  }

  test::FakeChatStream stream{env.api};
  ChatSubscription slot{kFast};
};

TEST_F(ChatSubscriptionTest, ASecondSubscribeKeepsTheRunningTask) {
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  ASSERT_TRUE(stream.next_connection());
  const TaskHandle first = slot.current_task();
  ASSERT_TRUE(subscribe().ok());
  // The slot still holds the first task: ending it leaves the slot with a finished one.
  first.cancel();
  EXPECT_TRUE(wait_finished(slot.current_task()));
}

TEST_F(ChatSubscriptionTest, AFailedSubscribeLeavesARunningStreamAlone) {
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  auto c = stream.next_connection();
  ASSERT_TRUE(c);
  std::filesystem::remove(profile_file());
  auto again = subscribe();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "auth: profile not found — login first");
  c->send_event(R"({"type":"chat"})");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
}

TEST_F(ChatSubscriptionTest, WithoutAProfileNothingStarts) {
  EXPECT_EQ(subscribe().error().display(), "auth: profile not found — login first");
  EXPECT_TRUE(slot.current_task().finished());
  EXPECT_EQ(stream.requests(), 0);
}

TEST_F(ChatSubscriptionTest, UnsubscribeStopsTheStreamAndAnotherSubscribeConnectsAgain) {
  unsubscribe();  // nothing running: nothing happens
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  auto first = stream.next_connection();
  ASSERT_TRUE(first);
  ASSERT_TRUE(shell().wait_for_events_named("chat-status", 1));
  const TaskHandle task = slot.current_task();
  unsubscribe();
  ASSERT_TRUE(wait_finished(task));  // the open transfer was stopped, not waited out
  first->send_event(R"({"late":true})");

  ASSERT_TRUE(subscribe().ok());
  auto second = stream.next_connection();
  ASSERT_TRUE(second);
  second->send_event(R"({"type":"chat"})");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
  EXPECT_EQ(shell().events_named("chat-event").at(0).payload, R"({"type":"chat"})");
}

// The chat window destroyed without its page's unsubscribe (as a window manager may close
// it): the stream stops all the same; other windows closing leave it alone.
TEST_F(ChatSubscriptionTest, ClosingTheChatWindowStopsTheStream) {
  sign_in();
  stop_stream_when_chat_window_closes(shell(), runtime, slot);
  shell().add_window("chat");
  ASSERT_TRUE(subscribe().ok());
  auto c = stream.next_connection();
  ASSERT_TRUE(c);
  const TaskHandle task = slot.current_task();

  shell().close_window("main");
  c->send_event(R"({"n":1})");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
  EXPECT_FALSE(task.finished());

  shell().close_window("chat");
  ASSERT_TRUE(wait_finished(task));
  EXPECT_TRUE(slot.current_task().finished());  // the slot is empty again

  // A chat window opened again subscribes afresh.
  shell().add_window("chat");
  ASSERT_TRUE(subscribe().ok());
  EXPECT_TRUE(stream.next_connection());
}

TEST_F(ChatSubscriptionTest, FailedAttemptsAreReportedAndRetriedForEver) {
  sign_in();
  test::LogCapture logs("warn");
  stream.reject(401, "nope");
  ASSERT_TRUE(subscribe().ok());
  ASSERT_TRUE(stream.wait_for_requests(4));
  ASSERT_TRUE(shell().wait_for_events_named("chat-status", 3));
  for (const auto& e : shell().events_named("chat-status")) {
    EXPECT_EQ(e.window, "chat");
    EXPECT_EQ(e.payload, R"({"connected":false,"error":"server: 401 nope"})");
  }
  auto warned = logs.starting(log::Level::Warn, "chat sse: server: 401 nope");
  ASSERT_FALSE(warned.empty());
  EXPECT_EQ(warned[0].target, "zorvanel_launcher_lib::chat");

  // Once the server takes the stream again, the next attempt connects: the reports end
  // with "connected".
  stream.reject(std::nullopt);
  ASSERT_TRUE(stream.next_connection());
  for (;;) {
    const auto statuses = shell().events_named("chat-status");
    if (statuses.back().payload == R"({"connected":true})") break;
    ASSERT_TRUE(shell().wait_for_events_named("chat-status", statuses.size() + 1));
  }
}

TEST_F(ChatSubscriptionTest, ACleanEndReconnectsWithoutReportingALoss) {
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  auto first = stream.next_connection();
  ASSERT_TRUE(first);
  first->finish();
  auto second = stream.next_connection();
  ASSERT_TRUE(second);
  second->send_event("[]");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
  for (const auto& e : shell().events_named("chat-status")) EXPECT_EQ(e.payload, R"({"connected":true})");
  // Each attempt is signed afresh.
  EXPECT_TRUE(first->request.header("X-Sig").has_value());
  EXPECT_TRUE(second->request.header("X-Sig").has_value());
}

}  // namespace
}  // namespace zorvanel::chat
