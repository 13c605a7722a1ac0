// A fake game server for the account API on a test HTTPS server (usually a
// TestEnvironment's `api`). It checks every request it receives the way the real server
// does: the launcher signature (HMAC-SHA256 under the test launcher key) on the calls
// that carry it, the user signature (Ed25519 by the key registered for "X-User") on the
// calls that carry it, and that the timestamps are fresh; a request that fails a check is
// answered 401 and listed in refusals(). Requests that pass get the server's normal answer
// (accounts, one-time passwords, challenges and tickets, Telegram sign-in and linking,
// skins, the JEI bookmark store) unless the test scripted another for that route.
//
//   test::TestEnvironment env;
//   test::FakeGameServer game(env.api);
//   game.script("POST", "/api/auth/register", {403, R"({"error":"banned","challenge":"..."})"});
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"

namespace zorvanel::test {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  bool hold = false;  // never answer: the client's time-out ends the call
};

class FakeGameServer {
 public:
  explicit FakeGameServer(FakeServer& server);
  FakeGameServer(FakeServer& server, std::array<std::uint8_t, 32> launcher_key);
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  // Accounts: user name -> the device key registered for it (pubkey_b64).
  using Accounts = std::map<std::string, std::string, std::less<>>;
  void add_account(std::string username, std::string pubkey_b64);
  std::optional<std::string> registered_key(std::string_view username) const;
  // Called with all accounts whenever a request registered a device key (sign-up, claim,
  // Telegram), under the server's lock: the listener must not call back into the server.
  void on_accounts_changed(std::function<void(const Accounts&)> listener);

  // The answer of a route once its request passed the checks (replacing the normal one).
  void script(std::string method, std::string path, ScriptedAnswer answer);
  void unscript(const std::string& method, const std::string& path);
  // Requests of a route that pass the checks wait until the test calls the server's
  // release() (or it stops), then get their answer: the test decides when such a call
  // may go on.
  void hold_until_released(std::string method, std::string path);

  // Telegram sign-in: the sign-in of `token` is confirmed for `username` (uuid
  // "uuid-<name>", server "zorvanel"); the next status poll answers "ok" and registers the
  // start key.
  void confirm_telegram(const std::string& token, const std::string& username);
  // The same, confirmed in Telegram by the Telegram user `telegram`: for the account that
  // user is linked to, else the poll answers {"status":"error","detail":"telegram_not_linked"}.
  // False when no sign-in has that token; a Telegram name is compared without "@" and
  // letter case.
  bool confirm_telegram_as(const std::string& token, std::string_view telegram);
  // The token the next sign-in start hands out (then "tg-token-<n>" again).
  void set_next_telegram_token(std::string token);

  // Telegram linking: a player's signed POST /api/tg/link/start (an empty body) opens a
  // pending link for "X-User"; its status answers {"status":"pending"} until the link is
  // confirmed by a Telegram user, then {"status":"linked","detail":<that user's name>}.
  // False when no pending link has that token. An account has one Telegram, a Telegram
  // one account: a new link replaces what either had.
  bool confirm_telegram_link(const std::string& token, std::string_view telegram);
  // The account whose link (or the sign-in) of `token` waits for its confirmation.
  std::optional<std::string> pending_link_user(std::string_view token) const;
  bool pending_sign_in(std::string_view token) const;
  // Telegram name (lower case, no "@") -> user name.
  using TelegramLinks = std::map<std::string, std::string, std::less<>>;
  void add_telegram_link(std::string telegram, std::string username);
  TelegramLinks telegram_links() const;
  // The account the Telegram user `telegram` is linked to.
  std::optional<std::string> telegram_account(std::string_view telegram) const;
  // Called with the user, the Telegram name and all links whenever a link was made, under
  // the server's lock: the listener must not call back into the server.
  void on_telegram_linked(std::function<void(const std::string&, const std::string&, const TelegramLinks&)> listener);
  // Where the start replies send the player's browser: <base>/tg/confirm?token=... for a
  // sign-in, <base>/tg/link?token=... for a link; the server's own address unless set.
  void set_telegram_pages(std::string base_url);

  // The one-time password last issued for a user name, if any.
  std::optional<std::string> issued_password(std::string_view username) const;

  // The JEI bookmark store: one archive per user name and channel text ("stable", ...).
  // GET answers it (404 while there is none); PUT replaces it when the body comes as
  // "application/gzip".
  void set_bookmarks(const std::string& username, const std::string& channel, std::string archive);
  std::optional<std::string> bookmarks(const std::string& username, const std::string& channel) const;

  // Every refused request, as "METHOD path: reason".
  std::vector<std::string> refusals() const;

 private:
  struct Call;
  void install();
  void handle(const RecordedRequest& req, ResponseWriter& w);
  std::optional<std::string> check_launcher(const RecordedRequest& req) const;
  std::optional<std::string> check_user(const RecordedRequest& req) const;
  void answer_normally(const RecordedRequest& req, ResponseWriter& w);
  bool answer_telegram(const RecordedRequest& req, ResponseWriter& w);
  std::string telegram_page(std::string_view page, const std::string& token) const;

  FakeServer& server_;
  std::array<std::uint8_t, 32> launcher_key_;
  mutable std::mutex mu_;
  Accounts accounts_;
  std::function<void(const Accounts&)> accounts_changed_;
  std::map<std::pair<std::string, std::string>, ScriptedAnswer> scripted_;
  std::set<std::pair<std::string, std::string>> held_;
  std::map<std::string, std::string, std::less<>> temp_passwords_;
  std::map<std::string, std::set<std::string>, std::less<>> nonces_;  // user -> outstanding nonces
  struct TgSignIn {
    std::string pubkey_b64;
    std::optional<std::string> confirmed_user;
    bool not_linked = false;  // confirmed by a Telegram user linked to no account
  };
  std::map<std::string, TgSignIn, std::less<>> telegram_;
  std::string next_token_ = "tg-token-1";
  int sign_ins_ = 0;
  struct TgLink {
    std::string user;
    std::optional<std::string> telegram;  // once confirmed
  };
  std::map<std::string, TgLink, std::less<>> links_;  // token -> link
  TelegramLinks telegram_links_;
  std::function<void(const std::string&, const std::string&, const TelegramLinks&)> telegram_linked_;
  std::string telegram_pages_;
  std::map<std::pair<std::string, std::string>, std::string> bookmarks_;  // (user, channel)
  std::vector<std::string> refusals_;
  int counter_ = 0;
};

}  // namespace zorvanel::test
