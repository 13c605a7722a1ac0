// The chat's event stream on a fake game server: "GET /api/chat/stream" answered per
// connection as the test scripts it. Each stream request that arrives becomes a
// StreamConnection the test takes with next_connection() and feeds with events, a clean
// end or a cut; or, while reject() is in force, every request is answered with that
// status and body at once.
//
//   test::FakeChatStream stream(env.api);
//   auto c = stream.next_connection();        // waits for the launcher to connect
//   c->send_event(R"({"type":"chat","name":"alex","message":"hi"})");
//   c->finish();
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_server.hpp"

namespace zorvanel::test {

// One server-sent event: each line of `data` as a "data: " line, then an empty line.
std::string sse_event(std::string_view data);

class StreamConnection {
 public:
  RecordedRequest request;  // the request that opened it

  void send(std::string raw) { feed->push(std::move(raw)); }  // bytes as they are, one chunk
  void send_event(std::string_view data) { send(sse_event(data)); }
  void finish() { feed->finish(); }  // the body ends cleanly
  void cut() { feed->cut(); }        // the connection is dropped mid-body

  std::shared_ptr<ChunkFeed> feed = std::make_shared<ChunkFeed>();
};

class FakeChatStream {
 public:
  explicit FakeChatStream(FakeServer& server, std::string path = "/api/chat/stream");

  // The next connection not yet taken, in arrival order; nullptr when none came within
  // the guard.
  std::shared_ptr<StreamConnection> next_connection(std::chrono::milliseconds guard = std::chrono::seconds(10));
  // From now on, answer every stream request with this status and body (no connection
  // to take); std::nullopt goes back to scripted connections.
  void reject(std::optional<int> status, std::string body = {});
  // How many stream requests arrived so far.
  int requests() const;
  // Blocks until at least n stream requests arrived; false when the guard ran out.
  bool wait_for_requests(int n, std::chrono::milliseconds guard = std::chrono::seconds(10)) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvanel::test
