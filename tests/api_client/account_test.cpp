// The account commands against a fake game server that checks every signature.
#include "api_client/account.hpp"
#include "api_client/api_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <regex>

#include "api_client/detail/fingerprint.hpp"
#include "api_client/profile.hpp"
#include "api_client/signatures.hpp"
#include "api_client/detail/skin_png.hpp"
#include "app/detail/command_table.hpp"
#include "base/runtime.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "keystore/keystore.hpp"
#include "png_fixtures.hpp"
#include "base/text.hpp"
#include "support/environment.hpp"
#include "support/fake_game_server.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/plain_http_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace zorvanel::api_client {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each test gets a new fixture: a temporary user folder, a test environment, a launcher sandbox
// built on that environment's context, and a fake game server attached to its API endpoint.
// Members are built in declaration order, so `box_` and `game_` depend on `env_` being declared
// before them.
class AccountApi : public ::testing::Test {
 protected:
  // `user_` is built before the constructor body runs, so its path exists when `XDG_DATA_HOME` is
  // pointed at it. Every path the commands resolve under that variable then lands in this test's
  // own folder.
  AccountApi() { test::set_env("XDG_DATA_HOME", zorvanel::path_to_text(user_.path())); }
  // The body runs before any member is destroyed. The variable is unset here so the next test does
  // not inherit this test's folder.
  ~AccountApi() override {
    env_.api.release();
    test::unset_env("XDG_DATA_HOME");
  }

  const Context& ctx() { return env_.context; }
  fs::path data() const { return box_.data_dir(); }
  fs::path profile_file() const { return data() / "profile.json"; }
  fs::path key_file() const { return data() / "keystore.bin"; }
  // This loads the device key, or creates it and writes the key file when none exists. Tests that
  // later check the key file is absent must not call it before that check.
  std::string device_pubkey() {
    auto key = keystore::load_or_create_signing_key(ctx(), data());
    return key ? key->pubkey_b64() : "(no key)";
  }
  // Both a failed load and a load that finds no profile come back as an empty optional, so a
  // missing profile and an unreadable one look the same here.
  std::optional<Profile> stored_profile() {
    auto p = load_profile(profile_file());
    return p && p->has_value() ? **p : std::optional<Profile>();
  }
  // Keeps only recorded requests whose path matches exactly, in the order they were sent, so `[0]`
  // is the first call to that endpoint.
  std::vector<test::RecordedRequest> requests_to(std::string_view path) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : env_.api.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // On a failed outcome this returns the error text. On success it returns a marked string holding
  // the value, so an expectation on an error prints what came back instead of reading the error of
  // a success.
  std::string error_of(const CommandOutcome& r) { return r ? "(succeeded: " + *r + ")" : r.error(); }
  // The `ASSERT` only ends this helper, not the calling test. Tests that call it continue even
  // when registration failed, and their own checks then fail.
  void register_steve() {
    auto r = register_account(ctx(), "Steve", "secret");
    ASSERT_TRUE(r.ok()) << r.error();
  }

  test::TempDir user_{"zorvanel-user"};
  test::TestEnvironment env_;
  // The sandbox supplies the data folder that `data()`, `profile_file()` and `key_file()` are
  // built from.
  test::LauncherSandbox box_{env_.context};
  test::FakeGameServer game_{env_.api};
};

TEST_F(AccountApi, RegisterBindsThisDeviceAndStoresTheProfile) {
  // The clock stands still (the server wants a fresh time), so the stored time is known.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The clock is floored to whole seconds so that the seconds count from `now` matches both the
  // stored `registered_at` and the `X-Launcher-TS` header exactly.
  env_.context.clock = [now] { return now; };
  // The password holds a double quote to show that it is JSON-escaped in the request body, as the
  // expected body on the next checks spells it.
  auto r = register_account(ctx(), "Steve", "pa\"ss");
  ASSERT_TRUE(r.ok()) << r.error();
  // The command's result holds only the three profile fields, in this order.
  EXPECT_EQ(*r, R"({"username":"Steve","uuid":"uuid-Steve","server":"zorvanel"})");
  EXPECT_TRUE(game_.refusals().empty());

  const std::string pubkey = device_pubkey();
  EXPECT_EQ(game_.registered_key("Steve"), pubkey);
  auto profile = stored_profile();
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->username, "Steve");
  EXPECT_EQ(profile->uuid, "uuid-Steve");
  EXPECT_EQ(profile->pubkey_b64, pubkey);
  EXPECT_EQ(profile->server, "zorvanel");
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  EXPECT_EQ(profile->registered_at, now_seconds);

  auto sent = requests_to("/api/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Launcher-TS"), std::to_string(now_seconds));
  // The body carries the same public key the keystore holds and the device fingerprint, so the
  // server binds this key to the new account.
  EXPECT_EQ(sent[0].body, R"({"username":"Steve","password":"pa\"ss","pubkey_b64":")" + pubkey +
                              R"(","fingerprint_hash":")" + device_fingerprint() + R"("})");
  EXPECT_EQ(sent[0].header("User-Agent"), "ZorvanelLauncher/0.2.69");
  // Content-Type, then the launcher headers, in this order; no user signature.
  std::vector<std::string> names;
  // Only `Content-Type` and `X-` headers are collected, in the order sent. Registration has no
  // profile yet, so only the launcher signature pair follows the content type.
  for (const auto& h : sent[0].headers)
    if (h.name == "Content-Type" || h.name.rfind("X-", 0) == 0) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Launcher-TS", "X-Launcher-Sig"}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(AccountApi, TheServersSpellingOfTheNameIsStored) {
  // The scripted answer spells the name in capitals and adds an unknown field. The expected result
  // drops `extra`, and the stored profile takes the server's spelling over the typed `steve`.
  game_.script("POST", "/api/auth/register", {200, R"({"username":"STEVE","uuid":"u","server":"s","extra":1})"});
  auto r = register_account(ctx(), "steve", "pw");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, R"({"username":"STEVE","uuid":"u","server":"s"})");
  EXPECT_EQ(stored_profile()->username, "STEVE");
}

TEST_F(AccountApi, OneTimePasswordMovesTheAccountToANewDevice) {
  register_steve();
  const std::string first_key = device_pubkey();
  auto otp = issue_temp_password(ctx());
  ASSERT_TRUE(otp.ok()) << otp.error();
  const Json otp_json = Json::parse(*otp);
  EXPECT_EQ(otp_json["username"], "Steve");
  EXPECT_EQ(otp_json["temp_password"], game_.issued_password("Steve").value());
  // One the claim form takes (8 to 128 characters), as a person types it.
  const std::string typed = otp_json["temp_password"].get<std::string>();
  // Three groups of four characters from `A`–`Z` and `2`–`9`, joined by two dashes, make 14
  // characters, which is within the 8-to-128 range.
  EXPECT_TRUE(std::regex_match(typed, std::regex("[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}"))) << typed;
  EXPECT_EQ(requests_to("/api/auth/issue-temp-password")[0].body, R"({"nonce":"issue-temp-password"})");

  // Logging out removes the key, so the claim below runs on what counts as a new device and must
  // make and register a fresh key.
  ASSERT_TRUE(logout(ctx()).ok());
  auto claimed = claim_account(ctx(), "Steve", otp_json["temp_password"].get<std::string>(), "");
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  const std::string second_key = device_pubkey();
  EXPECT_NE(second_key, first_key);
  EXPECT_EQ(game_.registered_key("Steve"), second_key);
  EXPECT_EQ(stored_profile()->pubkey_b64, second_key);
  const Json claim_body = Json::parse(requests_to("/api/auth/claim")[0].body);
  EXPECT_EQ(claim_body["device_label"], "");
  EXPECT_TRUE(game_.refusals().empty());
}

TEST_F(AccountApi, IssuingNeedsAProfileAndTouchesNoKey) {
  // With no profile the command fails before any request is sent and before a key is created, so
  // the key file stays absent.
  EXPECT_EQ(error_of(issue_temp_password(ctx())), "profile.json не найден — войди заново");
  EXPECT_TRUE(env_.api.requests().empty());
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(AccountApi, ChallengeLoginNeedsOnlyTheKey) {
  register_steve();
  // With the profile removed, login still succeeds. The challenge body carries only the username,
  // and the key file alone signs the nonce.
  fs::remove(profile_file());
  auto r = login_account(ctx(), "Steve");
  ASSERT_TRUE(r.ok()) << r.error();
  const Json ticket = Json::parse(*r);
  EXPECT_EQ(ticket["ticket"].get<std::string>().rfind("ticket-Steve-", 0), 0u);
  EXPECT_EQ(ticket["expires_in"], 300);
  EXPECT_TRUE(game_.refusals().empty());

  const auto challenge = requests_to("/api/auth/challenge");
  const auto login = requests_to("/api/auth/login");
  ASSERT_EQ(challenge.size(), 1u);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(challenge[0].body, R"({"username":"Steve"})");
  const Json login_body = Json::parse(login[0].body);
  // An Ed25519 signature is 64 bytes. In base64 that is 22 groups of 4 characters, so 88
  // characters with padding.
  EXPECT_EQ(login_body["sig_b64"].get<std::string>().size(), 88u);
  // The challenge is sent first, so its timestamp can be equal to the login's (same second) but
  // never later.
  EXPECT_LE(std::stoll(std::string(*challenge[0].header("X-TS"))), std::stoll(std::string(*login[0].header("X-TS"))));
  EXPECT_FALSE(fs::exists(profile_file()));
}

TEST_F(AccountApi, ChallengeFailuresStopBeforeTheLogin) {
  register_steve();
  // Each decoding error gives the column of the body's closing brace. For example,
  // `{"expires_at":1}` is 16 characters, so the missing `nonce_b64` is reported at column 16.
  const struct {
    const char* what;
    std::string path;
    test::ScriptedAnswer answer;
    std::string expected;
  } cases[] = {
      {"challenge 404", "/api/auth/challenge", {404, "no such user"}, "server status 404: no such user"},
      {"challenge 403 with a ban record",
       "/api/auth/challenge",
       {403, R"({"error":"e","challenge":"c"})"},
       R"(server status 403: {"error":"e","challenge":"c"})"},
      {"challenge without nonce",
       "/api/auth/challenge",
       {200, R"({"expires_at":1})"},
       "decoding: challenge: missing field `nonce_b64` at line 1 column 16"},
      {"login without ticket",
       "/api/auth/login",
       {200, R"({"expires_in":300})"},
       "decoding: login: missing field `ticket` at line 1 column 18"},
  };
  // Each case scripts one endpoint's answer and removes the script afterwards, so the next case
  // gets the fake server's normal answers again. In the last case the challenge succeeds normally
  // and only the login answer is broken.
  for (const auto& c : cases) {
    game_.script("POST", c.path, c.answer);
    const std::size_t logins_before = requests_to("/api/auth/login").size();
    EXPECT_EQ(error_of(login_account(ctx(), "Steve")), c.expected) << c.what;
    // A failed challenge must not be followed by a login request. For the login case the login is
    // sent by design, so the count is not checked there.
    if (c.path == "/api/auth/challenge") {
      EXPECT_EQ(requests_to("/api/auth/login").size(), logins_before) << c.what;
    }
    game_.unscript("POST", c.path);
  }
}

TEST_F(AccountApi, ChallengeInThePastStillLogsIn) {
  register_steve();
  const std::string nonce = "bm9uY2U=";
  // `expires_at` is a time long past. The client is expected to sign and send the login anyway
  // rather than judge the expiry itself.
  game_.script("POST", "/api/auth/challenge", {200, R"({"nonce_b64":")" + nonce + R"(","expires_at":5})"});
  game_.script("POST", "/api/auth/login", {200, R"({"ticket":"t","expires_in":1})"});
  ASSERT_TRUE(login_account(ctx(), "Steve").ok());
  const Json body = Json::parse(requests_to("/api/auth/login")[0].body);
  EXPECT_EQ(body["nonce_b64"], nonce);
  auto sig = encoding::base64_decode(body["sig_b64"].get<std::string>());
  auto pub = crypto::Ed25519PublicKey::from_bytes(*encoding::base64_decode(device_pubkey()));
  ASSERT_TRUE(sig.ok() && pub.ok());
  // The signature is checked over the text `"login:"` followed by the nonce exactly as received in
  // base64, not over its decoded bytes.
  EXPECT_TRUE(pub->verify("login:" + nonce, *sig));
}

TEST_F(AccountApi, BanAndOtherRefusalsOfRegistration) {
  const struct {
    const char* what;
    test::ScriptedAnswer answer;
    std::string expected;
  } cases[] = {
      {"ban record",
       {403, R"({"error":"fingerprint_banned","challenge":"Напиши в поддержку, чтобы обойти защиту"})"},
       "fingerprint banned: Напиши в поддержку, чтобы обойти защиту"},
      {"ban record with a reason",
       {403, R"({"error":"e","reason":"cheats","challenge":"разбан"})"},
       "fingerprint banned: разбан"},
      {"403 in plain text", {403, "forbidden"}, "server status 403: forbidden"},
      {"403 without challenge", {403, R"({"error":"e"})"}, R"(server status 403: {"error":"e"})"},
      {"500 with bytes that are not UTF-8",
       {500, "bad \xff\xfe end"},
       "server status 500: bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"300", {300, "moved"}, "server status 300: moved"},
      {"200 with an empty body", {200, ""}, "decoding: response: EOF while parsing a value at line 1 column 0"},
      {"200 with the wrong record",
       {200, R"({"username":"a"})"},
       "decoding: response: missing field `uuid` at line 1 column 16"},
  };
  // Every refusal leaves no profile behind, whether it is a ban record, another status or a body
  // that does not decode.
  for (const auto& c : cases) {
    game_.script("POST", "/api/auth/register", c.answer);
    EXPECT_EQ(error_of(register_account(ctx(), "Steve", "pw")), c.expected) << c.what;
    EXPECT_FALSE(fs::exists(profile_file())) << c.what;
  }
  EXPECT_TRUE(fs::exists(key_file()));  // the key made for the first attempt stays

  // Status 299 is accepted as success while 300 above is refused, so the accepted range is bounded
  // by the 2xx statuses.
  game_.script("POST", "/api/auth/register", {299, R"({"username":"a","uuid":"b","server":"c"})"});
  EXPECT_TRUE(register_account(ctx(), "Steve", "pw").ok());
}

// The same 403 ban body is reported as a plain status error for issuing a password, but as a ban
// for a claim.
TEST_F(AccountApi, ABanRecordCountsOnlyForRegistrationAndClaim) {
  register_steve();
  game_.script("POST", "/api/auth/issue-temp-password", {403, R"({"error":"e","challenge":"c"})"});
  EXPECT_EQ(error_of(issue_temp_password(ctx())), R"(server status 403: {"error":"e","challenge":"c"})");
  game_.script("POST", "/api/auth/claim", {403, R"({"error":"e","challenge":"c"})"});
  EXPECT_EQ(error_of(claim_account(ctx(), "Steve", "x", "pc")), "fingerprint banned: c");
}

TEST_F(AccountApi, ServerThatDoesNotAnswerTimesOut) {
  // One second bounds each request, so the hanging challenge fails quickly instead of waiting for
  // the default time-out.
  env_.shorten_timeouts(std::chrono::milliseconds(1000));
  game_.add_account("Steve", device_pubkey());  // no request but the one that hangs
  // The third field marks this answer as one that never comes, so the challenge request hangs
  // until the client's time-out.
  game_.script("POST", "/api/auth/challenge", {200, "", true});
  const std::string e = error_of(login_account(ctx(), "Steve"));
  EXPECT_EQ(e.rfind("http: error sending request for url (" + env_.api.url("/api/auth/challenge") + "): ", 0), 0u) << e;
  // The time-out covers the whole request, the handshake included: on a loaded machine it
  // may run out while the connection is still being set up, which the client words
  // "Connection timeout after ...", "SSL connection timeout" and the like instead of
  // "Operation timed out after ...". Any of them is the client's time-out description.
  EXPECT_TRUE(e.find("timed out") != std::string::npos || e.find("imeout") != std::string::npos) << e;
  // Nothing after the failed challenge is sent.
  EXPECT_TRUE(requests_to("/api/auth/login").empty()) << "the login is never sent";
}

// Each name holds a byte that cannot appear in a header value: CR/LF (which would inject a second
// header), LF, NUL, another control byte, DEL and an escape sequence. Each call must fail as an
// `http:` error, and the request count shows none reached the server.
TEST_F(AccountApi, NamesThatCannotBeHeadersAreNeverSent) {
  register_steve();
  const std::size_t before = env_.api.requests().size();
  // The length argument keeps the NUL inside the string. A plain literal would end at it and leave
  // only `Ste`.
  for (std::string name : {std::string("Steve\r\nX-Admin: 1"), std::string("Ste\nve"), std::string("Ste\0ve", 6),
                           std::string("Ste\x01ve"), std::string("Steve\x7f"), std::string("\x1b[2JSteve")}) {
    const std::string e = error_of(login_account(ctx(), name));
    EXPECT_EQ(e.rfind("http: ", 0), 0u) << e;
  }
  EXPECT_EQ(env_.api.requests().size(), before);
}

TEST_F(AccountApi, SignedCallsFollowNoRedirectAwayFromTheApi) {
  // The signature covers the path, so a signed call sent on elsewhere is not what was
  // signed; and what it carries (the signature headers, the one-time password) is for the
  // game server alone.
  test::PlainHttpRecorder plain;
  test::FakeServer other;
  register_steve();
  const struct {
    const char* what;
    std::string path;
    std::function<CommandOutcome()> call;
  } cases[] = {
      {"launcher-signed claim", "/api/auth/claim", [&] { return claim_account(ctx(), "Steve", "123456", ""); }},
      {"user-signed challenge", "/api/auth/challenge", [&] { return login_account(ctx(), "Steve"); }},
  };
  for (const auto& c : cases) {
    for (const std::string& to : {plain.url(c.path), other.url(c.path)}) {
      SCOPED_TRACE(std::string(c.what) + " to " + to);
      // 307 keeps the method and body on a redirect, so following it would resend the signed
      // request with its headers to the new address.
      env_.api.route("POST", c.path, test::Reply{307, {{"Location", to}}});
      const std::string e = error_of(c.call());
      EXPECT_EQ(e.rfind("http: redirect not followed for url (" + env_.api.url(c.path) + "): ", 0), 0u) << e;
    }
  }
  EXPECT_TRUE(plain.received().empty()) << plain.received().front();
  EXPECT_TRUE(other.requests().empty());
}

// An answer is read into memory up to the reply cap: a longer announced length is refused
// before its body is read, a body without one is read no further than the cap (one that
// never ends included), and the call fails as `Http`. A body of exactly the cap is read.
TEST_F(AccountApi, AnswersAreReadUpToTheReplyCap) {
  register_steve();
  // The cap in decimal, as it appears in the expected error texts.
  const std::string cap = std::to_string(kReplySizeCap);
  const struct {
    const char* what;
    std::string path;
    test::Handler answer;
    std::function<CommandOutcome()> call;
    std::string text;
  } cases[] = {
      {"challenge announced one byte over", "/api/auth/challenge", test::announcing_only(kReplySizeCap + 1),
       [&] { return login_account(ctx(), "Steve"); },
       "download too large: " + std::to_string(kReplySizeCap + 1) + " bytes announced (cap " + cap + " bytes)"},
      {"registration without a length, one byte over", "/api/auth/register", test::chunked_body(kReplySizeCap + 1),
       [&] { return register_account(ctx(), "Steve", "pw"); }, "download exceeded the cap of " + cap + " bytes"},
      {"one-time password answer that never ends", "/api/auth/issue-temp-password", test::endless_body("{"),
       [&] { return issue_temp_password(ctx()); }, "download exceeded the cap of " + cap + " bytes"},
  };
  // Each case replaces the endpoint's handler. The expected error names the reason followed by the
  // API URL that was called.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env_.api.route("POST", c.path, c.answer);
    EXPECT_EQ(error_of(c.call()), "http: " + c.text + " for url (" + env_.api.url(c.path) + ")");
  }

  // A valid reply padded with trailing spaces to exactly the cap. Trailing whitespace is still
  // valid JSON, so only the size is under test, and a reply of exactly the cap must succeed.
  std::string whole = R"({"username":"Steve","uuid":"u","server":"s"})";
  whole.resize(kReplySizeCap, ' ');
  env_.api.route("POST", "/api/auth/register", test::Reply{200, {}, whole});
  const CommandOutcome registered = register_account(ctx(), "Steve", "pw");
  EXPECT_TRUE(registered.ok()) << error_of(registered);
}

TEST_F(AccountApi, WrongLauncherKeyIsRefusedByTheServer) {
  // XOR with `0xFF` flips every bit of the first key byte, so the launcher signature is computed
  // with a different key and the server must refuse it.
  env_.context.settings.launcher_hmac_key[0] ^= 0xFF;
  EXPECT_EQ(error_of(register_account(ctx(), "Steve", "pw")).rfind("server status 401: ", 0), 0u);
  ASSERT_EQ(game_.refusals().size(), 1u);
  EXPECT_EQ(game_.refusals()[0], "POST /api/auth/register: launcher signature does not match");
}

TEST_F(AccountApi, TelegramSignIn) {
  auto started = tg_auth_start(ctx());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, R"("tg-token-1")");
  // The start opens exactly one URL in the shell, the confirm page with the token from the reply.
  EXPECT_EQ(box_.shell().opened_urls(), std::vector<std::string>{env_.api.url("/tg/confirm?token=tg-token-1")});
  const Json start_body = Json::parse(requests_to("/api/tg/auth/start")[0].body);
  EXPECT_EQ(start_body["device_label"], "");
  EXPECT_EQ(start_body["pubkey_b64"], device_pubkey());

  // Before confirmation the poll returns the pending status unchanged and writes no profile.
  auto pending = tg_auth_poll(ctx(), "tg-token-1");
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(*pending, R"({"status":"pending"})");
  EXPECT_FALSE(fs::exists(profile_file()));

  // After confirmation the poll stores a profile whose key is the one sent at the start, which
  // lets the challenge login below succeed.
  game_.confirm_telegram("tg-token-1", "Alex");
  auto ok = tg_auth_poll(ctx(), "tg-token-1");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(Json::parse(*ok)["status"], "ok");
  auto profile = stored_profile();
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->username, "Alex");
  EXPECT_EQ(profile->uuid, "uuid-Alex");
  EXPECT_EQ(profile->pubkey_b64, device_pubkey());
  // The device is now signed in: the key the start sent is the account's.
  EXPECT_TRUE(login_account(ctx(), "Alex").ok());
  EXPECT_TRUE(game_.refusals().empty());
  // The status poll carries no signature.
  EXPECT_FALSE(requests_to("/api/tg/auth/status")[0].header("X-Sig").has_value());
}

// Confirmed in Telegram, a sign-in is for the account that Telegram user is linked to;
// a Telegram linked to none is refused with the reason the page words for the player.
TEST_F(AccountApi, TelegramSignInIsForTheLinkedAccount) {
  // Links the Telegram name `alex_tg` to the account named Alex. The first confirmation below
  // comes from an unlinked user.
  game_.add_telegram_link("alex_tg", "Alex");
  auto refused = tg_auth_start(ctx());
  ASSERT_TRUE(refused.ok()) << refused.error();
  const std::string first = Json::parse(*refused).get<std::string>();
  EXPECT_TRUE(game_.pending_sign_in(first));
  // Confirming ends the pending sign-in even though the user is not linked. The poll then reports
  // the refusal and no profile is written.
  EXPECT_TRUE(game_.confirm_telegram_as(first, "@nobody"));
  EXPECT_FALSE(game_.pending_sign_in(first));
  EXPECT_EQ(Json::parse(tg_auth_poll(ctx(), first).value()),
            Json({{"status", "error"}, {"detail", "telegram_not_linked"}}));
  EXPECT_FALSE(fs::exists(profile_file()));

  auto again = tg_auth_start(ctx());
  ASSERT_TRUE(again.ok()) << again.error();
  const std::string second = Json::parse(*again).get<std::string>();
  EXPECT_NE(second, first);
  // The test expects `@Alex_TG` to find the link made for `alex_tg`, so a leading at sign and
  // letter case do not stop the match.
  EXPECT_TRUE(game_.confirm_telegram_as(second, "@Alex_TG"));
  EXPECT_EQ(Json::parse(tg_auth_poll(ctx(), second).value())["username"], "Alex");
  EXPECT_EQ(stored_profile()->username, "Alex");
  // An unknown token cannot be confirmed.
  EXPECT_FALSE(game_.confirm_telegram_as("no-such-token", "alex_tg"));
}

TEST_F(AccountApi, TelegramTokenTravelsAsOneQueryValue) {
  // The token holds every character with a meaning in a query string: `&`, `=`, `#`, `+`, space,
  // `/` and `%`.
  const std::string token = "a&b=c#d+e f/%";
  game_.set_next_telegram_token(token);
  ASSERT_TRUE(tg_auth_start(ctx()).ok());
  ASSERT_TRUE(tg_auth_poll(ctx(), token).ok());
  const auto polls = requests_to("/api/tg/auth/status");
  ASSERT_EQ(polls.size(), 1u);
  // Each reserved character is percent-encoded, so the fake server sees one `token` value:
  // `&`→`%26`, `=`→`%3D`, `#`→`%23`, `+`→`%2B`, space→`%20`, `/`→`%2F`, `%`→`%25`.
  EXPECT_EQ(polls[0].query, "token=a%26b%3Dc%23d%2Be%20f%2F%25");
}

TEST_F(AccountApi, TelegramStartOpensOnlyWebAddresses) {
  // A shell that cannot open the URL does not fail the start. One open was still attempted, and
  // the token is still returned.
  box_.shell().set_open_url_error("no browser");
  auto opened_anyway = tg_auth_start(ctx());
  ASSERT_TRUE(opened_anyway.ok()) << opened_anyway.error();
  EXPECT_EQ(box_.shell().opened_urls().size(), 1u);

  // None of these is an http or https address. The start still succeeds and returns the token, but
  // the shell is asked to open nothing.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/relative/path", "ms-settings:"}) {
    box_.shell().clear();
    game_.script("POST", "/api/tg/auth/start", {200, Json{{"url", url}, {"token", "t"}}.dump()});
    auto r = tg_auth_start(ctx());
    ASSERT_TRUE(r.ok()) << url << ": " << r.error();
    EXPECT_EQ(*r, R"("t")");
    EXPECT_TRUE(box_.shell().opened_urls().empty()) << url;
  }
}

TEST_F(AccountApi, OnlyAnExactOkStatusSignsIn) {
  // Near misses: wrong case, a leading space, a non-object reply, and a different status. Each is
  // passed back unchanged, with neither a profile nor a key written.
  const char* not_confirmations[] = {
      R"({"status":"OK","username":"a"})",           R"({"status":" ok","username":"a"})", R"(["ok"])", R"("ok")",
      R"({"status":"expired","detail":"too late"})",
  };
  for (const char* body : not_confirmations) {
    game_.script("GET", "/api/tg/auth/status", {200, body});
    auto r = tg_auth_poll(ctx(), "t");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, body);
    EXPECT_FALSE(fs::exists(profile_file())) << body;
    EXPECT_FALSE(fs::exists(key_file())) << body;
  }
  // An exact `"ok"` signs in even when the other fields are missing or not strings. The stored
  // profile then has empty username, uuid and server.
  game_.script("GET", "/api/tg/auth/status", {200, R"({"status":"ok","username":42})"});
  ASSERT_TRUE(tg_auth_poll(ctx(), "t").ok());
  auto profile = stored_profile();
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->username, "");
  EXPECT_EQ(profile->uuid, "");
  EXPECT_EQ(profile->server, "");

  // A non-2xx status is an error, and so is a 200 whose body is not JSON.
  game_.script("GET", "/api/tg/auth/status", {410, "gone"});
  EXPECT_EQ(error_of(tg_auth_poll(ctx(), "t")), "server status 410: gone");
  game_.script("GET", "/api/tg/auth/status", {200, "not json"});
  EXPECT_EQ(error_of(tg_auth_poll(ctx(), "t")).rfind("decoding: response: ", 0), 0u);
}

TEST_F(AccountApi, AConfirmationIsSeenWhateverElseTheReplyHolds) {
  // Each is JSON that the reply rule accepts; an "ok" answered to the page is a stored profile.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::string confirmations[] = {
      R"({"status":"ok","username":"Alex","n":1e400})",
      R"({"n":-1e400,"status":"ok","username":"Alex"})",
      R"({"status":"ok","username":"Alex","n":)" + std::string(400, '9') + "}",
      R"({"status":"ok","username":"Alex","deep":)" + deep + "}",
      R"({"st\u0061tus":"\u006fk","username":"Al\u0065x"})",
      R"({"status":"pending","username":"Alex","status":"ok"})",
  };
  for (const std::string& body : confirmations) {
    SCOPED_TRACE(body.substr(0, 80));
    // The profile is removed each time, so each case must write it anew.
    fs::remove(profile_file());
    game_.script("GET", "/api/tg/auth/status", {200, body});
    auto r = tg_auth_poll(ctx(), "t");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, body);
    auto profile = stored_profile();
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->username, "Alex");
  }
}

TEST_F(AccountApi, SkinUpload) {
  test::PngImage palette;
  // Colour type 3 uses a palette. The six bytes give two RGB entries.
  palette.color_type = 3;  // palette
  palette.palette_rgb = {10, 20, 30, 200, 100, 50};
  const auto picked = test::make_png(palette);

  EXPECT_EQ(error_of(upload_skin(ctx(), picked)), "профиль не найден — войди заново");
  // Seven bytes cannot hold the 8-byte PNG signature, so the file is refused before any request.
  // The profile check above also sends nothing.
  EXPECT_EQ(error_of(upload_skin(ctx(), std::vector<std::uint8_t>(7, 0x89))), "Это не PNG-файл");
  EXPECT_TRUE(env_.api.requests().empty());

  register_steve();
  auto r = upload_skin(ctx(), picked);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(game_.refusals().empty());
  const auto sent = requests_to("/api/skins/upload");
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<std::uint8_t> sent_bytes(sent[0].body.begin(), sent[0].body.end());
  // The upload sends the normalized image, not the file as picked.
  EXPECT_NE(sent_bytes, picked);
  EXPECT_EQ(sent_bytes, normalize_skin_png(picked).value());
  EXPECT_EQ(sent[0].header("Content-Type"), "image/png");
  // With a profile, both the launcher pair and the user-signature triple are sent, and both
  // timestamps are the same value.
  EXPECT_EQ(sent[0].header("X-Launcher-TS"), sent[0].header("X-TS"));
  std::vector<std::string> order;
  for (const auto& h : sent[0].headers)
    if (h.name == "Content-Type" || h.name.rfind("X-", 0) == 0) order.push_back(h.name);
  EXPECT_EQ(order,
            (std::vector<std::string>{"Content-Type", "X-Launcher-TS", "X-Launcher-Sig", "X-User", "X-TS", "X-Sig"}));
  const Json reply = Json::parse(*r);
  // The reply's hash and size must describe exactly the bytes sent.
  EXPECT_EQ(reply["sha256"], encoding::hex_encode(crypto::sha256(std::string_view(sent[0].body))));
  EXPECT_EQ(reply["size_bytes"], sent[0].body.size());

  game_.script("POST", "/api/skins/upload", {200, R"({"username":"Steve"})"});
  // Column 20 is the closing brace of the 20-character `{"username":"Steve"}`.
  EXPECT_EQ(error_of(upload_skin(ctx(), picked)), "decoding: upload_skin: missing field `sha256` at line 1 column 20");
}

TEST_F(AccountApi, SkinUploadWithoutAKeyMakesOne) {
  register_steve();
  // The old key is read before the file is removed. After the upload, `device_pubkey` reads the
  // key the upload created.
  const std::string old_key = device_pubkey();
  fs::remove(key_file());
  auto r = upload_skin(ctx(), test::make_png(test::PngImage{}));
  // The new key is not the registered one, so the server refuses it.
  EXPECT_EQ(error_of(r).rfind("server status 401: ", 0), 0u);
  EXPECT_TRUE(fs::exists(key_file()));
  EXPECT_NE(device_pubkey(), old_key);
  EXPECT_EQ(game_.refusals().back(), "POST /api/skins/upload: user signature does not match");
}

TEST_F(AccountApi, ProfileCommandsAndLogout) {
  // With no profile or session, both reads return JSON `null`, and logging out succeeds.
  EXPECT_EQ(get_profile(ctx()).value(), "null");
  EXPECT_EQ(get_session(ctx()).value(), "null");
  EXPECT_TRUE(logout(ctx()).ok()) << "nothing to remove is no error";

  register_steve();
  const std::string profile_text = get_profile(ctx()).value();
  EXPECT_EQ(profile_text.rfind(R"({"username":"Steve","uuid":)", 0), 0u) << profile_text;
  const Json profile = Json::parse(profile_text);
  EXPECT_EQ(profile["pubkey_b64"], device_pubkey());
  std::ofstream(data() / "session.json") << R"({"nickname":"Steve","session_token":"t","issued_at":1})";
  // The session file lacks `expires_at`. Its 54 characters put the error at the closing brace.
  EXPECT_EQ(error_of(get_session(ctx())), "missing field `expires_at` at line 1 column 54");

  ASSERT_TRUE(logout(ctx()).ok());
  EXPECT_EQ(get_profile(ctx()).value(), "null");
  EXPECT_FALSE(fs::exists(key_file()));
  // Logout removes the profile and the key but leaves the session file.
  EXPECT_TRUE(fs::exists(data() / "session.json"));

  // A profile that cannot be removed leaves the key in place.
  ASSERT_TRUE(keystore::load_or_create_signing_key(ctx(), data()).ok());
  // A non-empty directory at the profile's path cannot be removed as a file. Logout fails with an
  // I/O error before touching the key, and reading the profile fails the same way.
  fs::create_directories(profile_file() / "x");
  EXPECT_EQ(error_of(logout(ctx())).rfind("io: ", 0), 0u);
  EXPECT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(error_of(get_profile(ctx())).rfind("io: ", 0), 0u);
}

TEST_F(AccountApi, DataFolderFailureIsPassedOn) {
  box_.set_executable(std::nullopt);
  box_.set_roaming(std::nullopt);
  // The initializer list runs all four commands before the loop checks their outcomes. Each must
  // report the missing data folder.
  for (auto r : {get_profile(ctx()), logout(ctx()), register_account(ctx(), "a", "b"), tg_auth_start(ctx())}) {
    EXPECT_EQ(error_of(r), "no data_dir available");
  }
}

// The account's folder is the root of the paths every command resolves, settings included:
// a settings file from before the migration is migrated by the first account command too.
TEST_F(AccountApi, TheDataFolderIsResolvedWithTheSettings) {
  fs::create_directories(data());
  // A settings file in its earlier form. The first account command migrates the channel, sets the
  // migration flag and keeps unrelated keys.
  std::ofstream(data() / "settings.json") << R"({"channel":"beta","extra_jvm_args":"-Xss2m"})";
  EXPECT_EQ(get_profile(ctx()).value(), "null");
  std::ifstream in(data() / "settings.json");
  const Json settings = Json::parse(in);
  EXPECT_EQ(settings["channel"], "stable");
  EXPECT_EQ(settings["migrated_default_stable"], true);
  EXPECT_EQ(settings["extra_jvm_args"], "-Xss2m");
}

// Runs one command body on the runtime and hands its outcome to the waiting thread through the
// promise. The call and the promise must outlive the coroutine.
asio::awaitable<void> run_body(const CommandSpec* spec, CommandCall* call, std::promise<CommandOutcome>* out) {
  out->set_value(co_await spec->body(*call));
}

// The command table's entries reach these operations with the page's argument keys.
TEST_F(AccountApi, CommandBodiesRunOnTheRunTime) {
  Runtime& runtime = env_.runtime;
  // Looks a command up in the table, reads its arguments from JSON as the page sends them, runs
  // the body on the runtime, and waits for the outcome.
  auto run = [&](std::string_view name, std::string args_json) -> CommandOutcome {
    const CommandSpec* spec = find_command(command_table(), name);
    if (!spec || !spec->body) return fail("no body for " + std::string(name));
    auto args = read_command_args(name, spec->args, args_json, false);
    if (!args) return fail(args.error());
    CommandCall call{env_.context, std::string(name), "main", std::move(args).value()};
    std::promise<CommandOutcome> result;
    auto done = result.get_future();
    runtime.spawn(run_body(spec, &call, &result));
    // A body that never finishes turns into a `timeout` failure instead of hanging the test.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("timeout");
    return done.get();
  };
  EXPECT_EQ(run("register_account", R"({"username":"Steve","password":"pw"})").value(),
            R"({"username":"Steve","uuid":"uuid-Steve","server":"zorvanel"})");
  EXPECT_EQ(Json::parse(run("get_profile", "{}").value())["username"], "Steve");
  EXPECT_TRUE(run("login_account", R"({"username":"Steve"})").ok());
  auto otp = run("issue_temp_password", "{}");
  ASSERT_TRUE(otp.ok()) << otp.error();
  // Builds a JSON array of the PNG's byte values. The trailing comma is replaced by the closing
  // bracket.
  std::string png_list = "[";
  for (std::uint8_t b : test::make_png(test::PngImage{})) png_list += std::to_string(b) + ",";
  png_list.back() = ']';
  EXPECT_TRUE(run("upload_skin", R"({"pngBytes":)" + png_list + "}").ok());
  EXPECT_EQ(run("tg_auth_start", "{}").value(), R"("tg-token-1")");
  EXPECT_EQ(run("tg_auth_poll", R"({"token":"tg-token-1"})").value(), R"({"status":"pending"})");
  EXPECT_TRUE(run("logout", "{}").ok());
  // After logout the claim fails, because `nope` is not the issued one-time password.
  EXPECT_EQ(run("claim_account", R"({"username":"Steve","tempPassword":"nope","deviceLabel":"pc"})").error(),
            R"(server status 401: {"error":"bad_temp_password"})");
  EXPECT_EQ(run("get_session", "{}").value(), "null");
  EXPECT_TRUE(game_.refusals().empty());
}

}  // namespace
}  // namespace zorvanel::api_client
