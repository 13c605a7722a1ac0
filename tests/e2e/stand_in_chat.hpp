// The chat of the stand-in world, on its fake game server: the event stream
// "GET /api/chat/stream", "POST /api/chat/send", "POST /api/chat/dm" and
// "GET /api/chat/players", enough for the chat window to hold a conversation. Every new
// stream gets a welcome and announces its player; a message goes to every open stream, a
// private one to the streams of its two players. The players online are those with a
// stream open. Signatures are not checked: this chat stands in for the real one only.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"

namespace zorvanel::test {

class StandInChat {
 public:
  explicit StandInChat(FakeServer& server);
  StandInChat(const StandInChat&) = delete;
  StandInChat& operator=(const StandInChat&) = delete;

  // A message of the server to every open stream.
  void announce(const std::string& message);

 private:
  struct Stream {
    std::string user;
    std::shared_ptr<ChunkFeed> feed;
  };
  void serve_stream(const RecordedRequest& req, ResponseWriter& w);
  void send(const RecordedRequest& req, ResponseWriter& w, bool direct);
  void players(ResponseWriter& w);
  // To the streams of `user` (every stream when empty); call with mu_ held.
  void broadcast(const std::string& event, std::string_view user = {});
  bool online(std::string_view user) const;

  FakeServer& server_;
  std::mutex mu_;
  std::vector<Stream> streams_;
};

}  // namespace zorvanel::test
