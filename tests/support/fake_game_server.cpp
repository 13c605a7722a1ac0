/*
 * Emulates the game server's HTTP API on a FakeServer for launcher tests. install routes the known
 * paths to handle. handle first checks the launcher HMAC and/or user Ed25519 signature each route
 * needs, refusing with a recorded 401 when one fails. It then serves a test's scripted answer if
 * one is set; otherwise answer_normally emulates registration, claim by one-time password,
 * challenge and login, Telegram sign-in and linking, skin upload and per-channel bookmark storage.
 * All state sits behind mu_, which tests drive through the setters and read through the getters;
 * the change listeners run with mu_ held.
 */
#include "support/fake_game_server.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {
namespace {

using nlohmann::json;

// Bit flags, so a route can need both signatures: skin upload needs kLauncher|kUser = 3.
enum Signed : unsigned { kNone = 0, kLauncher = 1, kUser = 2 };

constexpr std::string_view kBookmarkPrefix = "/api/jei-bookmarks/";
const char* const kChannels[] = {"stable", "beta", "dev"};

bool is_bookmark_store(const std::string& method, const std::string& path) {
  return (method == "GET" || method == "PUT") && path.starts_with(kBookmarkPrefix);
}

// Any route not listed needs no signature, and handle then refuses a request that carries one
// anyway.
unsigned signatures_of(const std::string& method, const std::string& path) {
  if (method == "POST" && (path == "/api/auth/register" || path == "/api/auth/claim" || path == "/api/tg/auth/start"))
    return kLauncher;
  if (method == "POST" &&
      (path == "/api/auth/challenge" || path == "/api/auth/login" || path == "/api/auth/issue-temp-password"))
    return kUser;
  if (method == "POST" && path == "/api/skins/upload") return kLauncher | kUser;
  if (method == "POST" && path == "/api/tg/link/start") return kUser;
  if (is_bookmark_store(method, path)) return kUser;
  return kNone;
}

// Unix seconds from the system clock, used for timestamp freshness and for every expires_at.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The text both signatures cover, written out here on its own so that the launcher's
// version of it is checked rather than reused.
std::string signed_text(const RecordedRequest& req, std::string_view ts) {
  // For POST /api/auth/login at timestamp T, the text is "POST /api/auth/login\nT\n" followed by
  // the body's SHA-256 in lowercase hex. The query string is not covered.
  return req.method + " " + req.path + "\n" + std::string(ts) + "\n" +
         encoding::hex_encode(crypto::sha256(std::string_view(req.body)));
}

// Returns the reason for refusal, or nullopt for canonical decimal digits within 300 seconds of
// now in either direction. "0123" fails the leading-zero rule, while "0" passes it and then fails
// as stale.
std::optional<std::string> fresh_timestamp(std::optional<std::string_view> ts) {
  if (!ts || ts->empty() || ts->find_first_not_of("0123456789") != std::string_view::npos)
    return "timestamp missing or not decimal";
  if (ts->size() > 1 && (*ts)[0] == '0') return "timestamp has leading zeros";
  const long long value = std::atoll(std::string(*ts).c_str());
  if (std::llabs(value - now_seconds()) > 300) return "timestamp not fresh";
  return std::nullopt;
}

// Decodes %XX escapes; a '%' with fewer than two following characters is kept literally, and '+'
// is left as is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Returns the decoded value of the first name=value pair, so "x=1&token=ab%20c" with "token" gives
// "ab c". A missing name gives an empty string, the same as an empty value.
std::string query_value(std::string_view query, std::string_view name) {
  std::size_t pos = 0;
  // Allowing pos == size lets a trailing '&' produce one final empty pair; pos then passes size
  // and ends the loop.
  while (pos <= query.size()) {
    const std::size_t end = std::min(query.find('&', pos), query.size());
    const std::string_view pair = query.substr(pos, end - pos);
    if (pair.substr(0, name.size() + 1) == std::string(name) + "=") return percent_decode(pair.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

// Valid only when it is a JSON string whose base64 bytes parse as an Ed25519 public key.
bool valid_pubkey(const json& v) {
  if (!v.is_string()) return false;
  auto bytes = encoding::base64_decode(v.get<std::string>());
  return bytes && crypto::Ed25519PublicKey::from_bytes(*bytes).ok();
}

// Exactly 64 lowercase hex characters, the length of a hex SHA-256 digest.
bool valid_fingerprint(const json& v) {
  return v.is_string() && v.get<std::string>().size() == 64 &&
         v.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

void answer(ResponseWriter& w, int status, const json& body) {
  w.reply(status, body.dump(), {{"Content-Type", "application/json"}});
}

// A one-time password as a person types it on the other device: twelve random letters and
// digits without the look-alikes (0 O 1 I), in three groups of four.
std::string new_temp_password() {
  // 256 is 8 × 32, so each symbol comes from exactly eight byte values.
  constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32: no bias
  std::array<std::uint8_t, 12> bytes{};
  if (!crypto::random_bytes(bytes)) std::abort();
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before the 5th and 9th characters give the XXXX-XXXX-XXXX form, 14 characters.
    if (i > 0 && i % 4 == 0) out += '-';
    out += kAlphabet[bytes[i] % kAlphabet.size()];
  }
  return out;
}

// A Telegram user name as the server compares it: without "@", in lower case.
std::string telegram_key(std::string_view name) {
  // Only ASCII letters are lowered, so "@Alex" and "alex" give the same key.
  if (name.starts_with('@')) name.remove_prefix(1);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Uses test_hmac_key() as the key check_launcher verifies launcher signatures against.
FakeGameServer::FakeGameServer(FakeServer& server) : FakeGameServer(server, test_hmac_key()) {}

FakeGameServer::FakeGameServer(FakeServer& server, std::array<std::uint8_t, 32> launcher_key)
    : server_(server), launcher_key_(launcher_key) {
  install();
}

// Only these paths and the bookmark paths reach handle. The status routes are GETs that carry
// their token in the query.
void FakeGameServer::install() {
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/api/auth/register"},  {"POST", "/api/auth/claim"},   {"POST", "/api/auth/issue-temp-password"},
      {"POST", "/api/auth/challenge"}, {"POST", "/api/auth/login"},   {"POST", "/api/tg/auth/start"},
      {"GET", "/api/tg/auth/status"},  {"POST", "/api/skins/upload"}, {"POST", "/api/tg/link/start"},
      {"GET", "/api/tg/link/status"},
  };
  for (const auto& [method, path] : routes) {
    server_.route(method, path, [this](const RecordedRequest& req, ResponseWriter& w) { handle(req, w); });
  }
  for (const char* channel : kChannels) {
    for (const char* method : {"GET", "PUT"}) {
      // Registered per channel, so a bookmark channel outside kChannels is not routed here.
      server_.route(method, std::string(kBookmarkPrefix) + channel,
                    [this](const RecordedRequest& req, ResponseWriter& w) { handle(req, w); });
    }
  }
}

// Keyed by (username, channel); a later set replaces the archive.
void FakeGameServer::set_bookmarks(const std::string& username, const std::string& channel, std::string archive) {
  std::lock_guard lock(mu_);
  bookmarks_[{username, channel}] = std::move(archive);
}

std::optional<std::string> FakeGameServer::bookmarks(const std::string& username, const std::string& channel) const {
  std::lock_guard lock(mu_);
  auto it = bookmarks_.find({username, channel});
  if (it == bookmarks_.end()) return std::nullopt;
  return it->second;
}

// Replaces any key already on the account and does not call the accounts listener.
void FakeGameServer::add_account(std::string username, std::string pubkey_b64) {
  std::lock_guard lock(mu_);
  accounts_[std::move(username)] = std::move(pubkey_b64);
}

// The listener runs with mu_ held, so it must not call any locking method of this object, or it
// deadlocks on the non-recursive mutex.
void FakeGameServer::on_accounts_changed(std::function<void(const Accounts&)> listener) {
  std::lock_guard lock(mu_);
  accounts_changed_ = std::move(listener);
}

std::optional<std::string> FakeGameServer::registered_key(std::string_view username) const {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(username);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

// Replaces normal handling for this exact method and path, but only after the signature checks
// pass.
void FakeGameServer::script(std::string method, std::string path, ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  scripted_[{std::move(method), std::move(path)}] = std::move(answer);
}

void FakeGameServer::unscript(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  scripted_.erase({method, path});
}

// handle calls hold() on the writer for this route before answering it.
void FakeGameServer::hold_until_released(std::string method, std::string path) {
  std::lock_guard lock(mu_);
  held_.emplace(std::move(method), std::move(path));
}

void FakeGameServer::confirm_telegram(const std::string& token, const std::string& username) {
  std::lock_guard lock(mu_);
  // operator[] creates an entry for an unknown token, whose pubkey stays empty; a later status
  // poll registers the user with that empty key.
  telegram_[token].confirmed_user = username;
}

// Confirms the sign-in as whoever the Telegram name is linked to. An unlinked name marks it
// not_linked, so its status reports telegram_not_linked. Returns false only for an unknown token.
bool FakeGameServer::confirm_telegram_as(const std::string& token, std::string_view telegram) {
  std::lock_guard lock(mu_);
  auto it = telegram_.find(token);
  if (it == telegram_.end()) return false;
  auto linked = telegram_links_.find(telegram_key(telegram));
  it->second.not_linked = linked == telegram_links_.end();
  if (linked != telegram_links_.end()) it->second.confirmed_user = linked->second;
  return true;
}

// Sets the token the next /api/tg/auth/start hands out; after that, tokens are derived from
// sign_ins_.
void FakeGameServer::set_next_telegram_token(std::string token) {
  std::lock_guard lock(mu_);
  next_token_ = std::move(token);
}

// Completes a pending link once; an unknown or already used token gives false. The user's earlier
// Telegram names are dropped first, so this user ends with only the new name, and the listener
// sees the map after the change.
bool FakeGameServer::confirm_telegram_link(const std::string& token, std::string_view telegram) {
  std::lock_guard lock(mu_);
  auto it = links_.find(token);
  if (it == links_.end() || it->second.telegram) return false;
  const std::string name = telegram_key(telegram);
  const std::string& user = it->second.user;
  std::erase_if(telegram_links_, [&](const auto& link) { return link.second == user; });
  telegram_links_[name] = user;
  it->second.telegram = name;
  if (telegram_linked_) telegram_linked_(user, name, telegram_links_);
  return true;
}

std::optional<std::string> FakeGameServer::pending_link_user(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = links_.find(token);
  if (it == links_.end() || it->second.telegram) return std::nullopt;
  return it->second.user;
}

// True only while the token exists and is neither confirmed nor marked not linked.
bool FakeGameServer::pending_sign_in(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = telegram_.find(token);
  return it != telegram_.end() && !it->second.confirmed_user && !it->second.not_linked;
}

void FakeGameServer::add_telegram_link(std::string telegram, std::string username) {
  std::lock_guard lock(mu_);
  telegram_links_[telegram_key(telegram)] = std::move(username);
}

FakeGameServer::TelegramLinks FakeGameServer::telegram_links() const {
  std::lock_guard lock(mu_);
  return telegram_links_;
}

std::optional<std::string> FakeGameServer::telegram_account(std::string_view telegram) const {
  std::lock_guard lock(mu_);
  auto it = telegram_links_.find(telegram_key(telegram));
  if (it == telegram_links_.end()) return std::nullopt;
  return it->second;
}

void FakeGameServer::on_telegram_linked(
    std::function<void(const std::string&, const std::string&, const TelegramLinks&)> listener) {
  std::lock_guard lock(mu_);
  telegram_linked_ = std::move(listener);
}

void FakeGameServer::set_telegram_pages(std::string base_url) {
  std::lock_guard lock(mu_);
  telegram_pages_ = std::move(base_url);
}

// Call with mu_ held.
std::string FakeGameServer::telegram_page(std::string_view page, const std::string& token) const {
  const std::string path = "/tg/" + std::string(page) + "?token=" + token;
  // An empty base means the fake server's own URL. Otherwise base B with page "link" and token "t"
  // gives B + "/tg/link?token=t"; the token is not escaped.
  return telegram_pages_.empty() ? server_.url(path) : telegram_pages_ + path;
}

// Present only until a successful claim consumes it.
std::optional<std::string> FakeGameServer::issued_password(std::string_view username) const {
  std::lock_guard lock(mu_);
  auto it = temp_passwords_.find(username);
  if (it == temp_passwords_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeGameServer::refusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

// Compares X-Launcher-Sig with the lowercase hex HMAC-SHA256 of signed_text under launcher_key_.
// The timestamp check runs first, so *ts is present when dereferenced.
std::optional<std::string> FakeGameServer::check_launcher(const RecordedRequest& req) const {
  const auto ts = req.header("X-Launcher-TS");
  if (auto bad = fresh_timestamp(ts)) return "launcher " + *bad;
  const auto sig = req.header("X-Launcher-Sig");
  const std::string expected = encoding::hex_encode(crypto::hmac_sha256(launcher_key_, signed_text(req, *ts)));
  if (!sig || *sig != expected) return std::string("launcher signature does not match");
  return std::nullopt;
}

// Finds X-User's key among accounts, then verifies X-Sig, a base64 64-byte Ed25519 signature over
// signed_text, with that key. The lock covers only the lookup.
std::optional<std::string> FakeGameServer::check_user(const RecordedRequest& req) const {
  const auto user = req.header("X-User");
  if (!user) return std::string("no X-User");
  std::optional<std::string> pubkey;
  {
    std::lock_guard lock(mu_);
    auto it = accounts_.find(*user);
    if (it != accounts_.end()) pubkey = it->second;
  }
  if (!pubkey) return "unknown user " + std::string(*user);
  const auto ts = req.header("X-TS");
  if (auto bad = fresh_timestamp(ts)) return "user " + *bad;
  const auto sig_text = req.header("X-Sig");
  if (!sig_text) return std::string("no X-Sig");
  auto sig = encoding::base64_decode(*sig_text);
  auto key_bytes = encoding::base64_decode(*pubkey);
  if (!sig || sig->size() != 64 || !key_bytes) return std::string("X-Sig is not a signature");
  auto key = crypto::Ed25519PublicKey::from_bytes(*key_bytes);
  if (!key || !key->verify(signed_text(req, *ts), *sig)) return std::string("user signature does not match");
  return std::nullopt;
}

// Checks run in this order: launcher, user, equal timestamps on doubly signed calls, then no stray
// signature on unsigned calls. The first failure is recorded in refusals_ and answered 401 before
// scripts or holds apply.
void FakeGameServer::handle(const RecordedRequest& req, ResponseWriter& w) {
  const unsigned needs = signatures_of(req.method, req.path);
  std::optional<std::string> refusal;
  if (needs & kLauncher) refusal = check_launcher(req);
  if (!refusal && (needs & kUser)) refusal = check_user(req);
  // The header values are compared as optionals; check_launcher has already refused a missing
  // launcher timestamp.
  if (!refusal && needs == (kLauncher | kUser) && req.header("X-Launcher-TS") != req.header("X-TS"))
    refusal = "the two timestamps differ";
  if (!refusal && needs == kNone && (req.header("X-Sig") || req.header("X-Launcher-Sig")))
    refusal = "an unsigned call carries a signature";
  if (refusal) {
    {
      std::lock_guard lock(mu_);
      refusals_.push_back(req.method + " " + req.path + ": " + *refusal);
    }
    answer(w, 401, {{"error", "bad_signature"}, {"detail", *refusal}});
    return;
  }

  // Both lookups are copied under the lock, so the reply is written without holding mu_.
  std::optional<ScriptedAnswer> scripted;
  bool held = false;
  {
    std::lock_guard lock(mu_);
    auto it = scripted_.find({req.method, req.path});
    if (it != scripted_.end()) scripted = it->second;
    held = held_.contains({req.method, req.path});
  }
  // A held route is held and then still answered below, whereas a script with hold set holds and
  // never replies.
  if (held) w.hold();
  if (scripted) {
    if (scripted->hold) {
      w.hold();
      return;
    }
    w.reply(scripted->status, scripted->body, {{"Content-Type", "application/json"}});
    return;
  }
  answer_normally(req, w);
}

// The Telegram routes without a JSON body: the sign-in's status, the link's start and
// status. False for any other route.
bool FakeGameServer::answer_telegram(const RecordedRequest& req, ResponseWriter& w) {
  // Parsed before locking. Routes other than the three Telegram ones return false without touching
  // state.
  const std::string token = query_value(req.query, "token");
  std::lock_guard lock(mu_);
  if (req.path == "/api/tg/auth/status") {
    auto it = telegram_.find(token);
    if (it == telegram_.end()) {
      answer(w, 404, {{"status", "error"}, {"detail", "unknown token " + token}});
    } else if (it->second.not_linked) {
      answer(w, 200, {{"status", "error"}, {"detail", "telegram_not_linked"}});
    } else if (!it->second.confirmed_user) {
      answer(w, 200, {{"status", "pending"}});
    } else {
      const std::string user = *it->second.confirmed_user;
      // Every ok poll registers the confirmed user again with the key sent at sign-in start and
      // calls the accounts listener.
      accounts_[user] = it->second.pubkey_b64;
      if (accounts_changed_) accounts_changed_(accounts_);
      answer(w, 200, {{"status", "ok"}, {"username", user}, {"uuid", "uuid-" + user}, {"server", "zorvanel"}});
    }
    return true;
  }
  if (req.path == "/api/tg/link/start") {
    if (!req.body.empty()) {
      answer(w, 400, {{"error", "bad_body"}});
      return true;
    }
    // counter_ is shared with challenge nonces and tickets, so link tokens are unique but not
    // consecutive.
    const std::string link = "tg-link-" + std::to_string(++counter_);
    // X-User is present because handle required a valid user signature for this route.
    links_[link] = TgLink{std::string(*req.header("X-User")), std::nullopt};
    answer(w, 200, {{"token", link}, {"url", telegram_page("link", link)}});
    return true;
  }
  if (req.path == "/api/tg/link/status") {
    auto it = links_.find(token);
    if (it == links_.end()) {
      answer(w, 404, {{"status", "error"}, {"detail", "unknown token " + token}});
    } else if (!it->second.telegram) {
      answer(w, 200, {{"status", "pending"}});
    } else {
      answer(w, 200, {{"status", "linked"}, {"detail", *it->second.telegram}});
    }
    return true;
  }
  return false;
}

void FakeGameServer::answer_normally(const RecordedRequest& req, ResponseWriter& w) {
  if (answer_telegram(req, w)) return;
  if (req.path == "/api/skins/upload") {
    return answer(w, 200,
                  {{"username", std::string(*req.header("X-User"))},
                   {"sha256", encoding::hex_encode(crypto::sha256(std::string_view(req.body)))},
                   {"model", "classic"},
                   {"size_bytes", req.body.size()}});
  }

  if (is_bookmark_store(req.method, req.path)) {
    // Keyed by the signing X-User and the channel taken from the path.
    const std::pair<std::string, std::string> key{std::string(*req.header("X-User")),
                                                  req.path.substr(kBookmarkPrefix.size())};
    if (req.method == "PUT") {
      // Only the Content-Type is checked; the body is stored unexamined.
      if (req.header("Content-Type") != "application/gzip") return answer(w, 415, {{"error", "not_gzip"}});
      set_bookmarks(key.first, key.second, req.body);
      return answer(w, 200, {{"ok", true}, {"size", req.body.size()}});
    }
    std::optional<std::string> stored;
    {
      std::lock_guard lock(mu_);
      auto it = bookmarks_.find(key);
      if (it != bookmarks_.end()) stored = it->second;
    }
    if (!stored) return answer(w, 404, {{"error", "no_bookmarks"}});
    w.reply(200, *stored, {{"Content-Type", "application/gzip"}});
    return;
  }

  // Parsing without exceptions turns invalid JSON into a discarded value, which is not an object
  // and so gets 400.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || req.header("Content-Type") != "application/json")
    return answer(w, 400, {{"error", "bad_body"}});
  // An absent key gives a null json, which fails valid_pubkey and valid_fingerprint.
  auto member = [&](const char* key) { return body.contains(key) ? body.at(key) : json(); };
  auto text = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };

  // Everything below runs under mu_, including the accounts listener calls.
  std::lock_guard lock(mu_);
  const std::string user = text("username");
  if (req.path == "/api/auth/register") {
    if (!valid_pubkey(member("pubkey_b64")) || !valid_fingerprint(member("fingerprint_hash")) ||
        !body.contains("password"))
      return answer(w, 400, {{"error", "bad_body"}});
    // Register never replaces an account, while claim and a Telegram sign-in do.
    if (accounts_.count(user)) return answer(w, 409, {{"error", "username_taken"}});
    accounts_[user] = text("pubkey_b64");
    if (accounts_changed_) accounts_changed_(accounts_);
    return answer(w, 200, {{"username", user}, {"uuid", "uuid-" + user}, {"server", "zorvanel"}});
  }
  if (req.path == "/api/auth/claim") {
    if (!valid_pubkey(member("pubkey_b64")) || !valid_fingerprint(member("fingerprint_hash")) ||
        !body.contains("device_label"))
      return answer(w, 400, {{"error", "bad_body"}});
    // Consumed only on success, so a wrong password leaves it usable.
    auto it = temp_passwords_.find(user);
    if (it == temp_passwords_.end() || it->second != text("temp_password"))
      return answer(w, 401, {{"error", "bad_temp_password"}});
    temp_passwords_.erase(it);
    accounts_[user] = text("pubkey_b64");
    if (accounts_changed_) accounts_changed_(accounts_);
    return answer(w, 200, {{"username", user}, {"uuid", "uuid-" + user}, {"server", "zorvanel"}});
  }
  if (req.path == "/api/tg/auth/start") {
    if (!valid_pubkey(member("pubkey_b64")) || !valid_fingerprint(member("fingerprint_hash")) ||
        !body.contains("device_label"))
      return answer(w, 400, {{"error", "bad_body"}});
    const std::string token = next_token_;
    // The current token is handed out and the next one is prepared, one above the raised
    // sign_ins_: when sign_ins_ becomes 1, the next token is "tg-token-2".
    next_token_ = "tg-token-" + std::to_string(++sign_ins_ + 1);
    telegram_[token] = TgSignIn{text("pubkey_b64"), std::nullopt};
    return answer(w, 200, {{"url", telegram_page("confirm", token)}, {"token", token}});
  }
  const std::string x_user(req.header("X-User").value_or(""));
  if (req.path == "/api/auth/issue-temp-password") {
    if (text("nonce") != "issue-temp-password") return answer(w, 400, {{"error", "bad_nonce"}});
    const std::string otp = new_temp_password();
    // Issued to the signing X-User whatever the body's username says, replacing any unused earlier
    // password.
    temp_passwords_[x_user] = otp;
    return answer(w, 200, {{"username", x_user}, {"temp_password", otp}, {"expires_at", now_seconds() + 600}});
  }
  // From here on, the body's username must equal the signed X-User.
  if (user != x_user) return answer(w, 400, {{"error", "username differs from X-User"}});
  if (req.path == "/api/auth/challenge") {
    // counter_ makes each nonce unique. Nonces are kept per user until a login uses them, and each
    // is accepted once.
    const std::string nonce = encoding::base64_encode("nonce-" + std::to_string(++counter_) + "/" + user);
    nonces_[user].insert(nonce);
    return answer(w, 200, {{"nonce_b64", nonce}, {"expires_at", now_seconds() + 60}});
  }
  if (req.path == "/api/auth/login") {
    const std::string nonce = text("nonce_b64");
    // operator[] gives an empty set to a user with no challenge, so erase returns 0 and the answer
    // is unknown_nonce.
    if (!nonces_[user].erase(nonce)) return answer(w, 401, {{"error", "unknown_nonce"}});
    auto sig = encoding::base64_decode(text("sig_b64"));
    // The account exists because check_user found it. The signature covers "login:" plus the
    // base64 nonce text, not the decoded bytes.
    auto key = crypto::Ed25519PublicKey::from_bytes(*encoding::base64_decode(accounts_[user]));
    if (!sig || !key || !key->verify("login:" + nonce, *sig)) return answer(w, 401, {{"error", "bad_login_signature"}});
    return answer(w, 200, {{"ticket", "ticket-" + user + "-" + std::to_string(++counter_)}, {"expires_in", 300}});
  }
  // Any routed path that passes the checks but matches no branch above gets 404.
  answer(w, 404, {{"error", "no_route"}});
}

}  // namespace zorvanel::test
