/*
 * Tests the Telegram account-link commands against the fixture's fake API. link_telegram_start
 * sends a signed empty POST and returns the server's reply text unchanged. It asks the shell to
 * open the reply's url only when that url is a string naming an http or https address.
 * link_telegram_status sends an unsigned GET with the token percent-encoded in the query. Each
 * failure comes back as text whose "tg-link" prefix names the stage that failed. The last test
 * runs the whole flow against a fake game server, where a link stays pending until the player
 * confirms it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_record.hpp"
#include "chat/detail/telegram_link.hpp"
#include "chat_fixture.hpp"
#include "support/fake_game_server.hpp"

namespace zorvanel::chat {
namespace {

using test::Reply;

// The fixture supplies sign_in, ctx, shell and env.api; this suite adds no state of its own.
class TelegramLink : public test::ChatFixture {};

TEST_F(TelegramLink, StartIsASignedEmptyPostThatOpensTheNamedPage) {
  auto key = sign_in("Steve");
  // The reply carries an extra field, and the command returns the body byte for byte, so unknown
  // fields pass through to the caller.
  const std::string reply = R"({"token":"t-1","url":"https://t.me/zorv_bot?start=t-1","extra":[1,2]})";
  env.api.route("POST", "/api/tg/link/start", Reply{200, {}, reply});
  auto r = link_telegram_start(ctx());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, reply);
  EXPECT_EQ(shell().opened_urls(), (std::vector<std::string>{"https://t.me/zorv_bot?start=t-1"}));

  const auto req = env.api.requests().at(0);
  // Compared as an ordered list of the headers the command set itself; Content-Type is sent even
  // though the body is empty.
  EXPECT_EQ(own_headers(req), (std::vector<std::string>{"Content-Type", "X-User", "X-TS", "X-Sig"}));
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("X-User"), "Steve");
  EXPECT_EQ(req.body, "");
  // A missing Content-Length counts as zero here, so both "0" and no header pass.
  EXPECT_EQ(req.header("Content-Length").value_or("0"), "0");
  // signed_by checks X-TS and X-Sig against the key that sign_in returned.
  EXPECT_TRUE(signed_by(req, key));
}

TEST_F(TelegramLink, StartOpensNothingWithoutAStringUrlAndIgnoresAFailedOpen) {
  sign_in();
  // These replies have no url, a non-string url, or an array or string at the top level. Each
  // still succeeds and returns its body, but none opens anything.
  for (const std::string reply : {R"({"token":"t"})", R"({"token":"t","url":5})", R"(["url"])", R"("url")"}) {
    env.api.route("POST", "/api/tg/link/start", Reply{200, {}, reply});
    auto r = link_telegram_start(ctx());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, reply);
  }
  EXPECT_TRUE(shell().opened_urls().empty());

  // A failure from the shell's opener does not turn into an error of the command.
  shell().set_open_url_error("no browser");
  env.api.route("POST", "/api/tg/link/start", Reply{200, {}, R"({"url":"https://t.me/x"})"});
  EXPECT_TRUE(link_telegram_start(ctx()).ok());
}

// The server names the page; the shell's opener opens only an absolute web address, and a
// refused one still leaves the command its reply.
TEST_F(TelegramLink, StartOpensOnlyAWebAddressTheServerNames) {
  sign_in();
  // Each pair is a url the server names and whether the shell should record it as opened. Only
  // http and https count, in any letter case; relative, scheme-relative, other schemes and empty
  // urls are refused.
  const std::pair<std::string, bool> cases[] = {
      {"https://t.me/zorv_bot?start=t", true},
      {"http://t.me/zorv_bot", true},
      {"HTTPS://x", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"smb://attacker.example.org/share", false},
      {"/tg/link/page", false},
      {"//t.me/zorv_bot", false},
      {"tg://resolve?domain=zorv_bot", false},
      {"", false},
  };
  for (const auto& [url, opened] : cases) {
    // Clears the recorded urls so each case checks only its own open.
    shell().clear();
    // json::quote turns each url into a JSON string, so the empty one and those with colons or
    // slashes arrive intact.
    const std::string reply = R"({"token":"t","url":)" + json::quote(url) + "}";
    env.api.route("POST", "/api/tg/link/start", Reply{200, {}, reply});
    auto r = link_telegram_start(ctx());
    ASSERT_TRUE(r.ok()) << url << ": " << r.error();
    EXPECT_EQ(*r, reply);
    EXPECT_EQ(shell().opened_urls(), opened ? std::vector<std::string>{url} : std::vector<std::string>{}) << url;
  }
}

TEST_F(TelegramLink, StartFailures) {
  // Without a profile nothing is sent.
  EXPECT_EQ(link_telegram_start(ctx()).error(), "auth: profile not found — login first");
  EXPECT_TRUE(env.api.requests().empty());

  sign_in();
  // A non-2xx reply becomes "tg-link start <code>: <body>".
  env.api.route("POST", "/api/tg/link/start", Reply{403, {}, "already linked"});
  EXPECT_EQ(link_telegram_start(ctx()).error(), "tg-link start 403: already linked");
  env.api.route("POST", "/api/tg/link/start", Reply{200, {}, ""});
  // A 2xx body that is not JSON fails with the "tg-link json: " prefix; only the prefix is
  // checked, because the parser's message follows it.
  EXPECT_EQ(link_telegram_start(ctx()).error().rfind("tg-link json: ", 0), 0u);
  env.api.stop();
  // With the server stopped, the transport error carries the "tg-link start: " prefix.
  EXPECT_EQ(link_telegram_start(ctx()).error().rfind("tg-link start: ", 0), 0u);
  // None of the failing starts opened a page.
  EXPECT_TRUE(shell().opened_urls().empty());
}

TEST_F(TelegramLink, StatusIsUnsignedAndCarriesTheTokenUnchanged) {
  // No profile: the status needs none.
  const std::string token = "a&b#c+d e/é";
  std::string seen;
  env.api.route("GET", "/api/tg/link/status", [&](const test::RecordedRequest& r, test::ResponseWriter& w) {
    seen = r.query;
    w.reply(200, R"({"status":"linked","detail":"steve_tg"})");
  });
  auto r = link_telegram_status(ctx(), token);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, R"({"status":"linked","detail":"steve_tg"})");
  // The space is sent as %20, not +, and / is encoded too.
  EXPECT_EQ(seen, "token=a%26b%23c%2Bd%20e%2F%C3%A9");
  const auto req = env.api.requests().at(0);
  EXPECT_FALSE(req.header("X-Sig").has_value());
  EXPECT_FALSE(req.header("X-User").has_value());
}

TEST_F(TelegramLink, StatusFailures) {
  // Status failures mirror those of start, with "status" in the prefix.
  env.api.route("GET", "/api/tg/link/status", Reply{500, {}, "db down"});
  EXPECT_EQ(link_telegram_status(ctx(), "t").error(), "tg-link status 500: db down");
  env.api.route("GET", "/api/tg/link/status", Reply{200, {}, "pending"});
  EXPECT_EQ(link_telegram_status(ctx(), "t").error().rfind("tg-link json: ", 0), 0u);
  env.api.stop();
  EXPECT_EQ(link_telegram_status(ctx(), "t").error().rfind("tg-link status: ", 0), 0u);
}

// Against the game server's fake, which the stand-in world runs: a pending link until the
// player confirms it on the page the start names, then linked to that Telegram user.
TEST_F(TelegramLink, TheGameServerLinksOnceThePlayerConfirms) {
  // The fake game server registers its own routes on env.api.
  test::FakeGameServer game(env.api);
  const auto key = sign_in("Steve");
  // Registers the account with the public key that sign_in made, so the fake can check the signed
  // start; refusals() stays empty at the end.
  game.add_account("Steve", key.pubkey_b64());
  auto started = link_telegram_start(ctx());
  ASSERT_TRUE(started.ok()) << started.error();
  const auto reply = nlohmann::json::parse(*started);
  const std::string token = reply.at("token").get<std::string>();
  // The fake names a page on its own base url that carries the token.
  EXPECT_EQ(reply.at("url"), env.api.url("/tg/link?token=" + token));
  EXPECT_EQ(shell().opened_urls(), std::vector<std::string>{reply.at("url").get<std::string>()});
  EXPECT_EQ(game.pending_link_user(token), "Steve");
  EXPECT_EQ(link_telegram_status(ctx(), token).value(), R"({"status":"pending"})");

  // Confirming once succeeds and a second confirm of the same token is refused. The stored detail
  // is the handle lower-cased without its "@".
  EXPECT_TRUE(game.confirm_telegram_link(token, "@Steve_TG"));
  EXPECT_FALSE(game.confirm_telegram_link(token, "someone_else"));
  EXPECT_EQ(nlohmann::json::parse(link_telegram_status(ctx(), token).value()),
            nlohmann::json({{"status", "linked"}, {"detail", "steve_tg"}}));
  EXPECT_EQ(game.telegram_links(), (test::FakeGameServer::TelegramLinks{{"steve_tg", "Steve"}}));
  // An unknown token gets a 404 from the fake, which passes through under the "tg-link status 404:
  // " prefix.
  EXPECT_EQ(link_telegram_status(ctx(), "no-such-token").error().rfind("tg-link status 404: ", 0), 0u);
  EXPECT_TRUE(game.refusals().empty());
}

}  // namespace
}  // namespace zorvanel::chat
