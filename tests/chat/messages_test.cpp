/*
 * Tests the chat's HTTP calls send_chat_message, send_direct_message and fetch_players against the
 * fake API server. A message is checked before the stored profile is loaded, and a request is
 * signed with the device key under X-User, X-TS and X-Sig headers. Failures become "validation",
 * "auth", "crypto", "http" or "server" texts, and answers are read only up to kAnswerCap bytes.
 */
#include <gtest/gtest.h>

#include "chat/detail/chat_http.hpp"
#include "chat/detail/messages.hpp"
#include "chat_fixture.hpp"

namespace zorvanel::chat {
namespace {

using test::Reply;

class ChatMessages : public test::ChatFixture {};

// The message is trimmed, and its quotes are escaped in the JSON body. The headers come in a fixed
// order, and the signature checks out against the exact body bytes received.
TEST_F(ChatMessages, PublicMessageIsSentTrimmedAndSignedOverTheBytesSent) {
  auto key = sign_in("Steve");
  env.api.route("POST", "/api/chat/send", Reply{200, {}, "ok"});
  ASSERT_TRUE(send_chat_message(ctx(), "  привет \"all\"  ").ok());

  auto reqs = env.api.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.path, "/api/chat/send");
  EXPECT_EQ(r.body, R"({"message":"привет \"all\""})");
  EXPECT_EQ(own_headers(r), (std::vector<std::string>{"Content-Type", "X-User", "X-TS", "X-Sig"}));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-User"), "Steve");  // as stored, not case-folded
  EXPECT_TRUE(signed_by(r, key));
}

// The recipient is sent untouched, even when padded or empty, while the message itself is trimmed.
TEST_F(ChatMessages, DirectMessageSendsTheRecipientExactlyAsGiven) {
  auto key = sign_in();
  env.api.route("POST", "/api/chat/dm", Reply{204});
  ASSERT_TRUE(send_direct_message(ctx(), " Alex ", " hi ").ok());
  ASSERT_TRUE(send_direct_message(ctx(), "", "hi").ok());
  auto reqs = env.api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"to":" Alex ","message":"hi"})");
  EXPECT_EQ(reqs[1].body, R"({"to":"","message":"hi"})");
  EXPECT_TRUE(signed_by(reqs[0], key));
}

TEST_F(ChatMessages, CheckComesBeforeTheProfileAndNothingIsSent) {
  // No profile at all: the text check still answers first.
  auto r = send_chat_message(ctx(), "   ");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "validation: empty");
  auto dm = send_direct_message(ctx(), "alex", "/kill");
  EXPECT_EQ(dm.error().display(), "validation: commands_disallowed");
  EXPECT_TRUE(env.api.requests().empty());
}

// A missing profile file gives the auth text for sends and for the players list alike. A profile
// that is not JSON gives a "crypto: json:" text. Neither case sends a request.
TEST_F(ChatMessages, CredentialFailures) {
  auto missing = send_chat_message(ctx(), "hi");
  EXPECT_EQ(missing.error().display(), "auth: profile not found — login first");
  auto players = fetch_players(ctx());
  EXPECT_EQ(players.error().display(), "auth: profile not found — login first");

  write_profile_text("{not json");
  auto broken = send_chat_message(ctx(), "hi");
  EXPECT_EQ(broken.error().display().rfind("crypto: json: ", 0), 0u) << broken.error().display();
  EXPECT_TRUE(env.api.requests().empty());
}

// Any status outside 2xx becomes "server:", the status and the body as received, even an empty
// body.
TEST_F(ChatMessages, ServerAnswersOutside2xxAreServerErrors) {
  sign_in();
  env.api.route("POST", "/api/chat/send", Reply{403, {}, "muted until 12:00"});
  env.api.route("GET", "/api/chat/players", Reply{404, {}, ""});
  EXPECT_EQ(send_chat_message(ctx(), "hi").error().display(), "server: 403 muted until 12:00");
  EXPECT_EQ(fetch_players(ctx()).error().display(), "server: 404 ");
}

// An answer is read up to the chat's cap: a longer announced length is refused before its
// body is read, a body without one is read no further (one that never ends included).
TEST_F(ChatMessages, AnswersAreReadUpToTheCap) {
  sign_in();
  const std::string cap = std::to_string(kAnswerCap);
  env.api.route("POST", "/api/chat/send", test::announcing_only(kAnswerCap + 1));
  EXPECT_EQ(send_chat_message(ctx(), "hi").error().display(),
            "http: download too large: " + std::to_string(kAnswerCap + 1) + " bytes announced (cap " + cap +
                " bytes) for url (" + env.api.url("/api/chat/send") + ")");
  env.api.route("GET", "/api/chat/players", test::endless_body("{"));
  EXPECT_EQ(fetch_players(ctx()).error().display(),
            "http: download exceeded the cap of " + cap + " bytes for url (" + env.api.url("/api/chat/players") + ")");

  std::string whole = R"({"online":0,"players":[]})";
  whole.resize(kAnswerCap, ' ');
  env.api.route("GET", "/api/chat/players", Reply{200, {}, whole});
  EXPECT_TRUE(fetch_players(ctx()).ok());
}

// A 2xx status alone is enough for a send to count, even when the body does not arrive whole.
TEST_F(ChatMessages, A2xxWithABrokenBodyStillCountsAsSent) {
  sign_in();
  env.api.route("POST", "/api/chat/send", Reply{200, {}, "0123456789", {}, std::nullopt, 3});
  EXPECT_TRUE(send_chat_message(ctx(), "hi").ok());
}

// The answer is parsed and written back compactly: the surrounding white space goes, and the
// unknown "x" field stays. The GET has no Content-Type, and its signature covers an empty body.
TEST_F(ChatMessages, PlayersIsASignedGetWhoseAnswerIsHandedOnAsReceived) {
  auto key = sign_in();
  env.api.route("GET", "/api/chat/players", Reply{200, {}, " {\"online\":2,\"players\":[\"a\",\"b\"],\"x\":{}} \n"});
  auto players = fetch_players(ctx());
  ASSERT_TRUE(players.ok()) << players.error().display();
  EXPECT_EQ(*players, R"({"online":2,"players":["a","b"],"x":{}})");
  const auto r = env.api.requests().at(0);
  EXPECT_EQ(own_headers(r), (std::vector<std::string>{"X-User", "X-TS", "X-Sig"}));
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(signed_by(r, key));
}

// An empty body is not JSON and fails as "crypto: players json:". "[]" passes, though it is not an
// object.
TEST_F(ChatMessages, PlayersAnswerThatIsNotJson) {
  sign_in();
  env.api.route("GET", "/api/chat/players", Reply{200, {}, ""});
  auto empty = fetch_players(ctx());
  EXPECT_EQ(empty.error().display().rfind("crypto: players json: ", 0), 0u) << empty.error().display();
  env.api.route("GET", "/api/chat/players", Reply{200, {}, "[]"});
  EXPECT_EQ(*fetch_players(ctx()), "[]");
}

// With timeouts cut to 300 ms and replies held for 30 s, both calls fail with an "http:" text.
// release lets the held replies go so the server can shut down.
TEST_F(ChatMessages, ASilentServerTimesOut) {
  env.shorten_timeouts(std::chrono::milliseconds(300));
  sign_in();
  env.api.route("POST", "/api/chat/send", Reply{200, {}, "late", std::chrono::seconds(30)});
  env.api.route("GET", "/api/chat/players", Reply{200, {}, "[]", std::chrono::seconds(30)});
  EXPECT_EQ(send_chat_message(ctx(), "hi").error().display().rfind("http: ", 0), 0u);
  EXPECT_EQ(fetch_players(ctx()).error().display().rfind("http: ", 0), 0u);
  env.api.release();
}

TEST_F(ChatMessages, NoServerIsAnHttpError) {
  sign_in();
  env.api.stop();
  auto r = send_direct_message(ctx(), "alex", "hi");
  EXPECT_EQ(r.error().display().rfind("http: ", 0), 0u) << r.error().display();
}

}  // namespace
}  // namespace zorvanel::chat
