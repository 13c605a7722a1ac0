#include "stand_in_chat.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "support/fake_chat_stream.hpp"

namespace zorvanel::test {
namespace {

using nlohmann::json;

// Only reported as "max" in the players reply; nothing limits the number of streams by it.
constexpr int kMaxPlayers = 20;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Names are compared through this, byte by byte with tolower, so "Alex" and "alex" count as one
// player.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void answer(ResponseWriter& w, int status, const json& body) {
  w.reply(status, body.dump(), {{"Content-Type", "application/json"}});
}

}  // namespace

StandInChat::StandInChat(FakeServer& server) : server_(server) {
  server.route("GET", "/api/chat/stream",
               [this](const RecordedRequest& req, ResponseWriter& w) { serve_stream(req, w); });
  server.route("POST", "/api/chat/send",
               [this](const RecordedRequest& req, ResponseWriter& w) { send(req, w, false); });
  server.route("POST", "/api/chat/dm", [this](const RecordedRequest& req, ResponseWriter& w) { send(req, w, true); });
  server.route("GET", "/api/chat/players", [this](const RecordedRequest&, ResponseWriter& w) { players(w); });
}

void StandInChat::announce(const std::string& message) {
  std::lock_guard lock(mu_);
  broadcast(json{{"type", "system"}, {"message", message}, {"ts", now_seconds()}}.dump());
}

// Needs mu_ held. A stream opened without X-User has an empty user, so online("") is true while
// such a stream is open.
bool StandInChat::online(std::string_view user) const {
  return std::any_of(streams_.begin(), streams_.end(), [&](const Stream& s) { return lower(s.user) == lower(user); });
}

void StandInChat::broadcast(const std::string& event, std::string_view user) {
  const std::string data = sse_event(event);
  for (const Stream& s : streams_) {
    if (user.empty() || lower(s.user) == lower(user)) s.feed->push(data);
  }
}

void StandInChat::serve_stream(const RecordedRequest& req, ResponseWriter& w) {
  const std::string user(req.header("X-User").value_or(""));
  auto feed = std::make_shared<ChunkFeed>();
  // Pushed before the stream is listed, so only this stream gets the welcome, and it arrives ahead
  // of the join event.
  feed->push(sse_event(json{{"type", "system"},
                            {"message", "Чат стенд-мира на 127.0.0.1: сообщения видны только на этом компьютере."},
                            {"ts", now_seconds()}}
                           .dump()));
  {
    std::lock_guard lock(mu_);
    // Checked before push_back: a player opening a second window (two streams) causes no second
    // join.
    const bool joined = !online(user);
    streams_.push_back({user, feed});
    if (joined) broadcast(json{{"type", "join"}, {"name", user}, {"ts", now_seconds()}}.dump());
  }
  // Until the launcher goes away (seen at the next event) or the world stops.
  server_.answer_from(feed, w, 200, {{"Content-Type", "text/event-stream"}});
  // Erased by feed pointer, so only this stream goes; with another stream of the same user still
  // open, online stays true and no leave is sent.
  std::lock_guard lock(mu_);
  std::erase_if(streams_, [&](const Stream& s) { return s.feed == feed; });
  if (!online(user)) broadcast(json{{"type", "leave"}, {"name", user}, {"ts", now_seconds()}}.dump());
}

void StandInChat::send(const RecordedRequest& req, ResponseWriter& w, bool direct) {
  const std::string user(req.header("X-User").value_or(""));
  const json body = json::parse(req.body, nullptr, false);
  // 400 when X-User is missing, the body is not a JSON object, "message" is not a string, or a
  // private message has no string "to".
  if (user.empty() || !body.is_object() || !body.contains("message") || !body.at("message").is_string() ||
      (direct && !(body.contains("to") && body.at("to").is_string()))) {
    return answer(w, 400, {{"error", "bad_body"}});
  }
  const std::string message = body.at("message").get<std::string>();
  std::lock_guard lock(mu_);
  if (!direct) {
    broadcast(json{{"type", "chat"}, {"name", user}, {"message", message}, {"ts", now_seconds()}}.dump());
    return answer(w, 200, {{"ok", true}});
  }
  const std::string to = body.at("to").get<std::string>();
  // A private message needs at least one open stream of its recipient.
  if (!online(to)) return answer(w, 404, {{"error", "player_offline"}});
  const std::string event =
      json{{"type", "dm"}, {"from", user}, {"to", to}, {"message", message}, {"ts", now_seconds()}}.dump();
  // The sender's streams also get a copy; when "to" is the sender ignoring case, the second
  // broadcast is skipped so the message does not arrive twice.
  broadcast(event, user);
  if (lower(to) != lower(user)) broadcast(event, to);
  answer(w, 200, {{"ok", true}});
}

void StandInChat::players(ResponseWriter& w) {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    for (const Stream& s : streams_) {
      // Distinct players, first spelling kept: streams of "Alex", "alex" and "Bo" give players
      // ["Alex", "Bo"] and online 2.
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == lower(s.user); }))
        names.push_back(s.user);
    }
  }
  answer(w, 200, {{"online", names.size()}, {"max", kMaxPlayers}, {"players", names}});
}

}  // namespace zorvanel::test
