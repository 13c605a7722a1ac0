// A scripted HTTPS server on 127.0.0.1 (a free port), signed by the test CA, standing in
// for the game server and the launcher server in tests. It answers each request from a
// route (method and exact path) or from the fallback handler, and records every request
// as it arrived: method, target, path, query, headers in order, body, and on which TCP
// connection it came (to see connection reuse).
//
// Routes are either scripted replies (status, headers, body, a delay before the head, a
// stall or a cut in the middle of the body) or handlers with logic of their own that
// write the answer through a ResponseWriter. Stalls and delays end when the test calls
// release() or the server stops, so no test waits on a clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/http.hpp"
#include "support/loopback_listener.hpp"
#include "support/test_pki.hpp"

namespace zorvanel::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?"
  std::string query;   // the raw text after "?", empty when none
  http::Headers headers;
  std::string body;
  int connection = 0;  // 1 for the first TCP connection the server accepted, and so on

  std::optional<std::string_view> header(std::string_view name) const { return http::find_header(headers, name); }
};

class FakeServer;

// How a handler answers. All calls return false once the client has gone away.
class ResponseWriter {
 public:
  // The status line and headers; adds Content-Length when `content_length` is given
  // and the headers have none.
  bool head(int status, const http::Headers& headers = {}, std::optional<std::uint64_t> content_length = std::nullopt);
  // A head announcing a chunked body; then chunk() and end_chunks().
  bool head_chunked(int status, const http::Headers& headers = {});
  bool write(std::string_view bytes);  // body bytes as they are (nothing for HEAD)
  bool chunk(std::string_view data);
  bool end_chunks();
  // A complete answer in one call.
  bool reply(int status, std::string_view body, http::Headers headers = {});
  // Drops the connection now, without finishing the answer.
  void close_connection();
  // Waits for `d`; false when the server is stopping.
  bool sleep(std::chrono::milliseconds d);
  // Waits until the test calls FakeServer::release() or the server stops.
  void hold();

  bool head_sent() const { return head_sent_; }

 private:
  friend class FakeServer;
  ResponseWriter(FakeServer& server, void* ssl, bool head_only) : server_(server), ssl_(ssl), head_only_(head_only) {}
  bool send_raw(std::string_view bytes);

  FakeServer& server_;
  void* ssl_;
  bool head_only_;
  bool head_sent_ = false;
  bool chunked_ = false;
  bool chunks_ended_ = false;
  bool closed_ = false;
  std::optional<std::uint64_t> announced_;
  std::uint64_t body_written_ = 0;
};

using Handler = std::function<void(const RecordedRequest&, ResponseWriter&)>;

// For size limits: a 200 head announcing `length` bytes that sends none of them (the
// connection then closes), and a 200 answer of `length` bytes of `fill` in chunks, with
// no length announced.
Handler announcing_only(std::uint64_t length);
Handler chunked_body(std::uint64_t length, char fill = ' ');
// A 200 answer in chunks, with no length announced, that never ends: `first`, then `fill`
// until the client goes away or the server stops.
Handler endless_body(std::string first = {}, char fill = ' ');

struct Reply {
  int status = 200;
  http::Headers headers = {};
  std::string body = {};
  std::chrono::milliseconds delay_before_head{0};  // ended early by release()
  // Body bytes sent before the answer stalls until release() or the server stops.
  std::optional<std::size_t> stall_after = std::nullopt;
  // Body bytes sent before the connection is dropped; Content-Length still announces
  // the whole body.
  std::optional<std::size_t> truncate_after = std::nullopt;
};

// The body of a chunked answer, fed by the test while the client reads it.
class ChunkFeed {
 public:
  void push(std::string data);
  void finish();  // the last chunk: the body ends cleanly
  void cut();     // drop the connection without the last chunk
  // Blocks until a request has reached the stream (guard time-out; false when it ran out).
  bool wait_opened(std::chrono::milliseconds guard = std::chrono::seconds(10));

 private:
  friend class FakeServer;
  struct Item {
    enum { Data, Finish, Cut } kind;
    std::string data;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool opened_ = false;
};

class FakeServer {
 public:
  explicit FakeServer(const ServerIdentity& identity = TestPki::shared().server());
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string base_url() const;                  // "https://127.0.0.1:<port>"
  std::string url(std::string_view path) const;  // base_url() + path

  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  // A route whose answer is a chunked body fed through the returned feed.
  std::shared_ptr<ChunkFeed> route_stream(std::string method, std::string path, int status = 200,
                                          http::Headers headers = {});
  // Inside a handler: answers with a chunked body fed through `feed` until it finishes
  // or is cut, or the server stops.
  void answer_from(const std::shared_ptr<ChunkFeed>& feed, ResponseWriter& w, int status = 200,
                   const http::Headers& headers = {});
  // Answers requests that match no route (default: 404 "no route").
  void fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  // Blocks until at least `n` requests have arrived; false when the guard ran out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds guard = std::chrono::seconds(10)) const;
  int connections_accepted() const;

  // Lets stalled and delayed answers go on, now and from then on.
  void release();
  // Stops accepting, drops every connection and joins the server's threads.
  void stop();

 private:
  friend class ResponseWriter;
  void serve(int fd, int connection);
  void dispatch(const RecordedRequest& req, ResponseWriter& w);
  bool stopping() const;

  void* ssl_ctx_ = nullptr;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::vector<std::shared_ptr<ChunkFeed>> feeds_;
  LoopbackListener listener_;
};

}  // namespace zorvanel::test
