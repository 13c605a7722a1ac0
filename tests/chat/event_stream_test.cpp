/*
 * Tests the chat event stream in three layers. EventStreamReader turns server-sent-event lines
 * into JSON event texts. reconnect_delay_ms, next_base_ms and base_after_clean_end give the
 * reconnect backoff. run_stream_connection performs one signed GET against FakeChatStream on a
 * worker thread, emitting "chat-status" and then each "chat-event" to the chat window until the
 * stream ends, fails or is aborted. The connection result, a ConnectionEnd, carries an optional
 * error whose display text the tests match by prefix.
 */
#include <gtest/gtest.h>

#include <thread>

#include "chat/detail/chat_http.hpp"
#include "chat/event_stream.hpp"
#include "chat_fixture.hpp"
#include "support/fake_chat_stream.hpp"

namespace zorvanel::chat {
namespace {

using namespace std::chrono_literals;

// Only "data: " lines gather text, and their payloads are joined with no separator; the "data:"
// line without a space adds nothing, as the third case shows. An empty line ends an event, which
// is delivered only if the gathered text is JSON. Anything gathered without a closing empty line
// is never delivered.
TEST(ChatEventStreamReader, GathersDataLinesIntoEvents) {
  struct Case {
    const char* what;
    std::vector<std::string_view> lines;
    std::vector<std::string> events;
  } cases[] = {
      {"one data line", {R"(data: {"type":"chat"})", ""}, {R"({"type":"chat"})"}},
      {"pieces joined with nothing", {R"(data: {"type":)", R"(data: "join"})", ""}, {R"({"type":"join"})"}},
      {"other lines ignored",
       {": keep-alive", "event: chat", "id: 7", "retry: 100", R"(data:{"a":1})", R"(data: {"b":2})", ""},
       {R"({"b":2})"}},
      {"empty line with nothing gathered", {"", "", R"(data: 1)", ""}, {"1"}},
      {"not JSON dropped, next one delivered", {"data: {oops", "", R"(data: [1])", ""}, {"[1]"}},
      {"no empty line: nothing", {R"(data: {"a":1})"}, {}},
  };
  for (const auto& c : cases) {
    EventStreamReader reader;
    std::vector<std::string> got;
    for (auto line : c.lines)
      if (auto e = reader.line(line)) got.push_back(*e);
    EXPECT_EQ(got, c.events) << c.what;
  }
}

// With a limit of 8, "12345" fits, but adding "6789" makes 9 bytes. The reader is then marked too
// large and stays spent: the empty line that would end the event yields nothing.
TEST(ChatEventStreamReader, DataPastTheLimitSpendsTheReader) {
  EventStreamReader reader(8);
  EXPECT_FALSE(reader.line("data: 12345").has_value());
  EXPECT_FALSE(reader.too_large());
  EXPECT_FALSE(reader.line("data: 6789").has_value());
  EXPECT_TRUE(reader.too_large());
  EXPECT_FALSE(reader.line("").has_value());
}

// The cases fix the range as [base × 3/4, base × 5/4], with the second argument picking an offset
// modulo base/2 + 1. For base 1000, 0 gives 750, 500 gives 1250 and 501 wraps back to 750.
// UINT64_MAX checks that the modulo is taken without overflow.
TEST(ChatReconnectDelay, RangesByBase) {
  struct Case {
    std::uint64_t base, low, high;
  } cases[] = {{1000, 750, 1250},   {2000, 1500, 2500},    {4000, 3000, 5000},
               {8000, 6000, 10000}, {16000, 12000, 20000}, {30000, 22500, 37500}};
  for (const auto& c : cases) {
    EXPECT_EQ(reconnect_delay_ms(c.base, 0), c.low);
    EXPECT_EQ(reconnect_delay_ms(c.base, c.base / 2), c.high);
    EXPECT_EQ(reconnect_delay_ms(c.base, c.base / 2 + 1), c.low);
    EXPECT_EQ(reconnect_delay_ms(c.base, UINT64_MAX), c.low + UINT64_MAX % (c.base / 2 + 1));
  }
}

// The base doubles from the initial 1000 ms and is capped at 30000, so 16000 leads to 30000, not
// 32000. A clean end resets the base to the initial value only after at least 30 whole seconds
// connected; 29999 ms truncates to 29 s and keeps 16000.
TEST(ChatReconnectDelay, BaseDoublesToTheCapAndResetsOnlyAfterALongCleanEnd) {
  const StreamTiming t;
  std::vector<std::uint64_t> bases{t.initial_ms};
  while (bases.size() < 8) bases.push_back(next_base_ms(bases.back(), t));
  EXPECT_EQ(bases, (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));

  EXPECT_EQ(base_after_clean_end(16000, 45s, t), 1000u);
  EXPECT_EQ(base_after_clean_end(16000, 30s, t), 1000u);
  EXPECT_EQ(base_after_clean_end(16000, 29999ms, t), 16000u);  // whole seconds: 29
  EXPECT_EQ(base_after_clean_end(16000, 10s, t), 16000u);
}

// One connection against the fake stream, run on a thread of its own.
class ChatStreamConnection : public test::ChatFixture {
 protected:
  // Needs sign_in first: the chat auth comes from the stored profile, and the GET is signed with
  // the current clock's timestamp and an empty body. A failed ASSERT here returns only from start,
  // not from the test.
  void start() {
    auto auth = load_chat_auth(ctx());
    ASSERT_TRUE(auth.ok());
    auto request = signed_chat_request(ctx().settings.api_base_url, *auth, api_client::request_timestamp(ctx().clock),
                                       "GET", "/api/chat/stream", {});
    auto client = chat_stream_client(ctx());
    ASSERT_TRUE(request.ok() && client.ok());
    worker = std::thread(
        [this, client = *client, request = *request] { end = run_stream_connection(client, request, shell(), abort); });
  }
  // Joins the worker and reduces its ConnectionEnd to the error's display text, or nullopt for a
  // clean end.
  std::optional<std::string> finish() {
    worker.join();
    return end.error ? std::optional(end.error->display()) : std::nullopt;
  }
  // Aborting before joining lets a test that failed midway end its worker instead of blocking.
  // Joining before the members go away keeps a joinable std::thread from terminating the program.
  ~ChatStreamConnection() override {
    abort.abort();
    if (worker.joinable()) worker.join();
  }

  test::FakeChatStream stream{env.api};
  http::AbortSignal abort;
  std::thread worker;
  ConnectionEnd end;
};

// The request carries the stored user name and a valid signature, but no Content-Type, since it
// has no body. Of the five chunks sent, only two JSON events arrive after "connected": the
// non-JSON event and the trailing event with no empty line are dropped, and an event split across
// chunks is rejoined.
TEST_F(ChatStreamConnection, ReportsConnectedThenDeliversEventsToTheChatWindowOnly) {
  auto key = sign_in("Steve");
  start();
  auto c = stream.next_connection();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->request.header("X-User"), "Steve");
  EXPECT_FALSE(c->request.header("Content-Type").has_value());
  EXPECT_TRUE(signed_by(c->request, key));

  c->send("data: {\"type\":\"chat\",\r\ndata: \"name\":\"alex\"}\r\n\r\n");  // CRLF lines, split data
  c->send("data: not json\n\n");
  c->send(": ping\n\ndata: {\"type\"");  // an event cut across chunks
  c->send(":\"join\"}\n\n");
  c->send("data: {\"left\":\"over\"}");  // no empty line before the end: dropped
  c->finish();
  EXPECT_EQ(finish(), std::nullopt);

  using E = test::RecordedEvent;
  EXPECT_EQ(shell().events(), (std::vector<E>{
                                  {"chat", "chat-status", R"({"connected":true})"},
                                  {"chat", "chat-event", R"({"type":"chat","name":"alex"})"},
                                  {"chat", "chat-event", R"({"type":"join"})"},
                              }));
}

// Each case ends the stream a different way. Only the error's prefix is compared, since a dropped
// connection's text after "io: " comes from below this code.
TEST_F(ChatStreamConnection, FailuresAndTheirTexts) {
  sign_in();
  struct Case {
    const char* what;
    std::function<void(test::StreamConnection&)> server;
    std::string prefix;
  } cases[] = {
      {"connection dropped",
       [](auto& c) {
         c.send("data: 1\n\n");
         c.cut();
       },
       "io: "},
      {"ill-formed UTF-8 line", [](auto& c) { c.send("data: \"\xff\"\n\n"); },
       "io: stream did not contain valid UTF-8"},
      {"ill-formed last line",
       [](auto& c) {
         c.send("x\xc3");
         c.finish();
       },
       "io: stream did not contain valid UTF-8"},
      {"last line past the limit with its CR",
       [](auto& c) {
         // The line is kMaxStreamLine x's and a CR, with no LF before the end. Since the stated
         // limit is 1048576, this line is refused, which shows the final line's CR is counted
         // toward the length rather than stripped first.
         std::string line(kMaxStreamLine, 'x');
         line.push_back('\r');
         c.send(std::move(line));
         c.finish();
       },
       "io: stream line longer than 1048576 bytes"},
  };
  for (const auto& cs : cases) {
    // Clearing the shell between rounds keeps one round's events from mixing with the next
    // round's.
    shell().clear();
    start();
    auto c = stream.next_connection();
    ASSERT_TRUE(c) << cs.what;
    cs.server(*c);
    auto error = finish();
    ASSERT_TRUE(error) << cs.what;
    EXPECT_EQ(error->rfind(cs.prefix, 0), 0u) << cs.what << ": " << *error;
  }
}

// A non-2xx answer to the stream request ends the connection as a server error carrying the status
// and body. Nothing is emitted, not even the connected status.
TEST_F(ChatStreamConnection, RejectedStreamIsAServerErrorWithTheBody) {
  sign_in();
  stream.reject(401, "bad signature");
  start();
  EXPECT_EQ(finish(), "server: 401 bad signature");
  EXPECT_TRUE(shell().events().empty());
}

TEST_F(ChatStreamConnection, NoServerIsAnHttpError) {
  sign_in();
  env.api.stop();
  start();
  auto error = finish();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("http: ", 0), 0u) << *error;
}

// Waiting for the first event, the connected status, makes sure the connection is established and
// idle before the abort. The event sent after the join is never emitted.
TEST_F(ChatStreamConnection, AbortEndsAnIdleStreamAndNothingMoreIsEmitted) {
  sign_in();
  start();
  auto c = stream.next_connection();
  ASSERT_TRUE(c);
  ASSERT_TRUE(shell().wait_for_events(1));
  abort.abort();
  worker.join();
  c->send_event("{}");
  EXPECT_EQ(shell().events().size(), 1u);
}

}  // namespace
}  // namespace zorvanel::chat
