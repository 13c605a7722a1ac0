/*
 * Serves HTTP/1.1 over TLS for tests. serve reads each request's head and body from a connection,
 * records the request, and picks a handler by (method, path), with HEAD falling back to the GET
 * route, or the fallback, or a 404. The handler answers through a ResponseWriter, which tracks
 * what was sent (head, announced length, body bytes, chunking); serve uses that to decide whether
 * the connection can carry another request. Fixed replies can be delayed, stalled until release(),
 * or cut short, and stream routes send whatever a test pushes into a ChunkFeed. mu_ and cv_ guard
 * the routes, records, counters and the stopping and released flags, and stop wakes every waiter,
 * including feed waits.
 */
#include "support/fake_server.hpp"
#include "support/tls_listener.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "support/sockets.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace zorvanel::test {
namespace {

// A request head, or a chunk-size line, that grows past 1 MiB without its terminator drops the
// connection.
constexpr std::size_t kMaxHead = 1 << 20;

SSL* as_ssl(void* p) { return static_cast<SSL*>(p); }

// Codes missing from the table get the generic phrase "Status", so the status line stays well
// formed.
const char* reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The comparison is case-insensitive for ASCII only, and strings of different lengths never match.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only spaces and tabs are removed from header values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads more TLS data into `buf`; false when the connection ended.
bool read_more(SSL* ssl, std::string& buf) {
  // At most 16384 bytes are read per call. A clean close and an error both return false, and the
  // error queue is cleared so it does not reach later OpenSSL calls on this thread.
  char tmp[16384];
  const int n = SSL_read(ssl, tmp, sizeof tmp);
  if (n <= 0) {
    ERR_clear_error();
    return false;
  }
  buf.append(tmp, static_cast<std::size_t>(n));
  return true;
}

// Reads "\r\n"-terminated line starting at `pos`; returns its end or npos on EOF.
std::size_t need_line(SSL* ssl, std::string& buf, std::size_t pos) {
  // Searches from `pos` again after each read, and gives up when more than kMaxHead bytes follow
  // `pos` without a CRLF.
  for (;;) {
    const auto end = buf.find("\r\n", pos);
    if (end != std::string::npos) return end;
    if (buf.size() - pos > kMaxHead || !read_more(ssl, buf)) return std::string::npos;
  }
}

// `n` is a total buffer size, not a count of new bytes; callers pass pos + size + 2.
bool need_bytes(SSL* ssl, std::string& buf, std::size_t n) {
  while (buf.size() < n) {
    if (!read_more(ssl, buf)) return false;
  }
  return true;
}

}  // namespace

// ---- ResponseWriter ----------------------------------------------------------------------

bool ResponseWriter::send_raw(std::string_view bytes) {
  // Once a write has failed, every later send returns false without touching TLS.
  if (closed_) return false;
  while (!bytes.empty()) {
    // SSL_write takes an int length, so the data goes out in slices of at most 1 MiB, each
    // advancing by what was actually written.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = SSL_write(as_ssl(ssl_), bytes.data(), chunk);
    if (n <= 0) {
      ERR_clear_error();
      closed_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ResponseWriter::head(int status, const http::Headers& headers, std::optional<std::uint64_t> content_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  bool has_length = false;
  for (const auto& h : headers) {
    // A Content-Length supplied by the handler wins: its value becomes announced_ and the
    // content_length argument is not added, which avoids a second length header.
    if (iequal(h.name, "Content-Length")) {
      has_length = true;
      announced_ = std::strtoull(h.value.c_str(), nullptr, 10);
    }
    // Any Transfer-Encoding header counts as chunked, whatever its value.
    if (iequal(h.name, "Transfer-Encoding")) chunked_ = true;
    out += h.name + ": " + h.value + "\r\n";
  }
  if (content_length && !has_length) {
    out += "Content-Length: " + std::to_string(*content_length) + "\r\n";
    announced_ = content_length;
  }
  out += "\r\n";
  // head_sent_ is set before sending, so a failed send still keeps serve from adding its own 500.
  head_sent_ = true;
  return send_raw(out);
}

bool ResponseWriter::head_chunked(int status, const http::Headers& headers) {
  // No content_length is passed to head, so announced_ stays empty unless the caller's headers
  // carry one.
  http::Headers all = headers;
  all.push_back({"Transfer-Encoding", "chunked"});
  return head(status, all);
}

bool ResponseWriter::write(std::string_view bytes) {
  // For HEAD the body is dropped and not counted, and serve's length check skips head-only
  // replies.
  if (head_only_) return !closed_;
  body_written_ += bytes.size();
  return send_raw(bytes);
}

bool ResponseWriter::chunk(std::string_view data) {
  // An empty chunk would be the size-0 chunk that ends the body, so it is skipped; only end_chunks
  // ends the body.
  if (data.empty()) return !closed_;
  char size[32];
  // The size is written in hex; for example, 300 bytes gives "12c\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size;
  out.append(data);
  out += "\r\n";
  return head_only_ ? !closed_ : send_raw(out);
}

bool ResponseWriter::end_chunks() {
  // The flag is set for HEAD too, so serve can keep the connection open.
  chunks_ended_ = true;
  return head_only_ ? !closed_ : send_raw("0\r\n\r\n");
}

bool ResponseWriter::reply(int status, std::string_view body, http::Headers headers) {
  // The body is written only if the head went out, and its size becomes the Content-Length.
  return head(status, headers, body.size()) && write(body);
}

void ResponseWriter::close_connection() {
  // Shutting the socket down both ways gives the peer an early end of stream while serve still
  // owns the SSL object. closed_ makes serve stop using this connection.
  if (!closed_) {
    closed_ = true;
    const int fd = SSL_get_fd(as_ssl(ssl_));
    if (fd >= 0) net::shutdown_both(fd);
  }
}

bool ResponseWriter::sleep(std::chrono::milliseconds d) {
  // Returns early on release or stop, and returns false only when the server is stopping.
  std::unique_lock lock(server_.mu_);
  server_.cv_.wait_for(lock, d, [&] { return server_.stopping_ || server_.released_; });
  return !server_.stopping_;
}

void ResponseWriter::hold() {
  // Unlike sleep, there is no timeout: this returns only after release() or stop.
  std::unique_lock lock(server_.mu_);
  server_.cv_.wait(lock, [&] { return server_.stopping_ || server_.released_; });
}

// ---- ChunkFeed -----------------------------------------------------------------------------

void ChunkFeed::push(std::string data) {
  // Items queue in order, and each wakes the handler answering from this feed.
  std::lock_guard lock(mu_);
  items_.push_back({Item::Data, std::move(data)});
  cv_.notify_all();
}
void ChunkFeed::finish() {
  std::lock_guard lock(mu_);
  items_.push_back({Item::Finish, {}});
  cv_.notify_all();
}
void ChunkFeed::cut() {
  std::lock_guard lock(mu_);
  items_.push_back({Item::Cut, {}});
  cv_.notify_all();
}
bool ChunkFeed::wait_opened(std::chrono::milliseconds guard) {
  std::unique_lock lock(mu_);
  // Returns true once a handler has started answering from this feed, and false if the guard runs
  // out first.
  return cv_.wait_for(lock, guard, [&] { return opened_; });
}

// ---- FakeServer ----------------------------------------------------------------------------

FakeServer::FakeServer(const ServerIdentity& identity) {
  // The TLS context exists before the listener starts, so the first connection can use it.
  ssl_ctx_ = new_server_context(identity);
  listener_.start([this](int fd, int connection) { serve(fd, connection); });
}

FakeServer::~FakeServer() {
  // stop runs first, so handlers blocked in hold, sleep or a feed wait are woken before the
  // context is freed.
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string FakeServer::base_url() const { return "https://127.0.0.1:" + std::to_string(listener_.port()); }
std::string FakeServer::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  // A route with the same method and path replaces the earlier handler.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeServer::route(std::string method, std::string path, Reply reply) {
  // The Reply is captured by value, so every matching request gets the same reply.
  route(std::move(method), std::move(path), [reply](const RecordedRequest&, ResponseWriter& w) {
    // release() ends the delay early; only stop abandons the reply.
    if (reply.delay_before_head.count() > 0 && !w.sleep(reply.delay_before_head)) return;
    const std::string_view body = reply.body;
    // The head always announces the full body size, so a cut body falls short of its
    // Content-Length.
    if (!w.head(reply.status, reply.headers, body.size())) return;
    // first is the smallest of the body size, stall_after and truncate_after. For example, with a
    // 100-byte body, stall 40 and truncate 70: 40 bytes go out, the reply holds, then 30 more go
    // out and the connection closes. With truncate 30 and stall 40, 30 bytes go out and the
    // connection closes at once.
    std::size_t first = body.size();
    if (reply.stall_after) first = std::min(first, *reply.stall_after);
    if (reply.truncate_after) first = std::min(first, *reply.truncate_after);
    if (!w.write(body.substr(0, first))) return;
    if (reply.truncate_after && *reply.truncate_after == first && first < body.size()) {
      w.close_connection();
      return;
    }
    if (first == body.size()) return;
    w.hold();  // a stall
    // After a stall, the rest goes out up to truncate_after if one is set.
    std::size_t last = reply.truncate_after ? std::min(body.size(), *reply.truncate_after) : body.size();
    if (!w.write(body.substr(first, last - first))) return;
    if (last < body.size()) w.close_connection();
  });
}

std::shared_ptr<ChunkFeed> FakeServer::route_stream(std::string method, std::string path, int status,
                                                    http::Headers headers) {
  auto feed = std::make_shared<ChunkFeed>();
  // Every request to this route reads from the same feed, so items pushed once go to whichever
  // request takes them first.
  route(std::move(method), std::move(path), [this, feed, status, headers](const RecordedRequest&, ResponseWriter& w) {
    answer_from(feed, w, status, headers);
  });
  return feed;
}

void FakeServer::answer_from(const std::shared_ptr<ChunkFeed>& feed, ResponseWriter& w, int status,
                             const http::Headers& headers) {
  {
    std::lock_guard lock(mu_);
    // Registering the feed lets stop find it and wake this handler's wait.
    feeds_.push_back(feed);
  }
  {
    std::lock_guard lock(feed->mu_);
    // opened_ is set before the head is sent, so wait_opened can return before the client has seen
    // any bytes.
    feed->opened_ = true;
    feed->cv_.notify_all();
  }
  if (!w.head_chunked(status, headers)) return;
  for (;;) {
    ChunkFeed::Item item;
    {
      std::unique_lock lock(feed->mu_);
      // The server's stop wakes this wait through the feed's own variable.
      feed->cv_.wait(lock, [&] { return !feed->items_.empty() || stopping(); });
      // An empty queue after waking means the server is stopping. The handler returns without a
      // terminating chunk, and serve then drops the connection.
      if (feed->items_.empty()) return;
      item = std::move(feed->items_.front());
      feed->items_.pop_front();
    }
    if (item.kind == ChunkFeed::Item::Finish) {
      w.end_chunks();
      return;
    }
    if (item.kind == ChunkFeed::Item::Cut) {
      w.close_connection();
      return;
    }
    if (!w.chunk(item.data)) return;
  }
}

bool FakeServer::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void FakeServer::fallback(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers can iterate without holding the lock.
  return requests_;
}

bool FakeServer::wait_for_requests(std::size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mu_);
  // Returns true once at least n requests are recorded, and false if the guard runs out first.
  return cv_.wait_for(lock, guard, [&] { return requests_.size() >= n; });
}

int FakeServer::connections_accepted() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void FakeServer::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

void FakeServer::stop() {
  std::vector<std::shared_ptr<ChunkFeed>> feeds;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    // The feeds are copied under mu_ and notified after it is released, matching the lock order
    // used in answer_from.
    feeds = feeds_;
  }
  for (auto& feed : feeds) {
    std::lock_guard lock(feed->mu_);
    feed->cv_.notify_all();
  }
  // The listener is stopped last, after every blocked handler has been woken.
  listener_.stop();
}

void FakeServer::serve(int fd, int connection) {
  // Disables Nagle's delay, so small heads and chunks go out at once.
  net::set_no_delay(fd);
  {
    std::lock_guard lock(mu_);
    ++connections_;
  }
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  std::string buf;
  // A failed handshake skips straight to cleanup.
  if (SSL_accept(ssl) == 1) {
    for (;;) {
      // The head.
      std::size_t head_end;
      // buf can already hold bytes of the next request, left over from the previous body, so the
      // search runs before any read.
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > kMaxHead || !read_more(ssl, buf)) goto done;
      }
      RecordedRequest req;
      req.connection = connection;
      bool keep_alive = true, chunked = false, expect_continue = false;
      std::uint64_t length = 0;
      {
        std::string_view head(buf.data(), head_end);
        const auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        const auto sp1 = line.find(' ');
        const auto sp2 = line.rfind(' ');
        // sp1 is the first space and sp2 the last. For example, "GET /a?b=1 HTTP/1.1" gives method
        // "GET", target "/a?b=1", path "/a" and query "b=1". A line with only one space drops the
        // connection.
        if (sp1 == std::string_view::npos || sp2 == sp1) goto done;
        req.method = std::string(line.substr(0, sp1));
        req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        const auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
        std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!rest.empty()) {
          const auto e = rest.find("\r\n");
          std::string_view h = rest.substr(0, e);
          rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
          const auto colon = h.find(':');
          // Header lines without a colon are skipped and not recorded.
          if (colon == std::string_view::npos) continue;
          http::Header header{std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1)))};
          // A value that is not a number parses as 0, which means no body.
          if (iequal(header.name, "Content-Length")) length = std::strtoull(header.value.c_str(), nullptr, 10);
          if (iequal(header.name, "Transfer-Encoding") && iequal(header.value, "chunked")) chunked = true;
          if (iequal(header.name, "Connection") && iequal(header.value, "close")) keep_alive = false;
          if (iequal(header.name, "Expect") && iequal(header.value, "100-continue")) expect_continue = true;
          req.headers.push_back(std::move(header));
        }
      }
      // Removes the head and its blank line (four bytes) from the buffer.
      buf.erase(0, head_end + 4);
      if (expect_continue) {
        const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
        // The interim 100 Continue goes out before the body is read, so a client waiting for it
        // will send the body.
        if (SSL_write(ssl, cont, static_cast<int>(std::strlen(cont))) <= 0) goto done;
      }
      // The body.
      if (chunked) {
        // pos is an offset into buf. The size is parsed as hex and stops at the first non-hex
        // character, so "1a;x" gives 26.
        std::size_t pos = 0;
        for (;;) {
          const auto e = need_line(ssl, buf, pos);
          if (e == std::string::npos) goto done;
          const std::size_t size = std::strtoull(buf.c_str() + pos, nullptr, 16);
          pos = e + 2;
          if (size == 0) {
            // Trailer fields up to an empty line.
            for (;;) {
              const auto te = need_line(ssl, buf, pos);
              if (te == std::string::npos) goto done;
              const bool empty = te == pos;
              pos = te + 2;
              if (empty) break;
            }
            break;
          }
          // Waits for the chunk data plus its trailing CRLF.
          if (!need_bytes(ssl, buf, pos + size + 2)) goto done;
          req.body.append(buf, pos, size);
          pos += size + 2;
        }
        buf.erase(0, pos);
      } else if (length > 0) {
        // Exactly `length` bytes become the body; any extra bytes stay in buf for the next
        // request.
        if (!need_bytes(ssl, buf, length)) goto done;
        req.body = buf.substr(0, length);
        buf.erase(0, length);
      }

      Handler handler;
      {
        std::lock_guard lock(mu_);
        // The request is recorded before its handler runs, so wait_for_requests can return while
        // the reply is still in progress.
        requests_.push_back(req);
        cv_.notify_all();
        // HEAD uses the GET route unless a route registered for HEAD itself exists.
        auto it = routes_.find({req.method == "HEAD" ? std::string("GET") : req.method, req.path});
        if (req.method == "HEAD") {
          auto exact = routes_.find({req.method, req.path});
          if (exact != routes_.end()) it = exact;
        }
        handler = it != routes_.end() ? it->second : fallback_;
      }
      // For HEAD the writer drops body bytes but keeps the announced length.
      ResponseWriter w(*this, ssl, req.method == "HEAD");
      if (handler) {
        handler(req, w);
      } else {
        w.reply(404, "no route", {{"Content-Type", "text/plain"}});
      }
      // A handler that returns without sending a head gets a 500 instead.
      if (!w.head_sent_) w.reply(500, "the handler sent no answer", {{"Content-Type", "text/plain"}});
      // Reuse ends when the connection was closed or the client asked to close it.
      if (w.closed_ || !keep_alive) break;
      if (w.chunked_ && !w.chunks_ended_) break;
      // A body that does not match its announced length ends the connection. For example,
      // announcing_only(100) writes 0 of 100 bytes.
      if (!w.chunked_ && !w.head_only_ && w.announced_ && *w.announced_ != w.body_written_) break;
      if (!w.chunked_ && !w.announced_) break;  // a body that only the close can end
    }
  }
done:
  SSL_free(ssl);
  ERR_clear_error();
}

Handler announcing_only(std::uint64_t length) {
  // Only the head is sent. The body stays at 0 of `length` bytes, so serve closes the connection
  // afterwards.
  return [length](const RecordedRequest&, ResponseWriter& w) { w.head(200, {}, length); };
}

Handler chunked_body(std::uint64_t length, char fill) {
  return [length, fill](const RecordedRequest&, ResponseWriter& w) {
    if (!w.head_chunked(200)) return;
    // Sends 64 KiB blocks with a partial last block. For example, 150000 bytes go out as 65536,
    // 65536 and 18928.
    const std::string block(64 * 1024, fill);
    for (std::uint64_t sent = 0; sent < length; sent += block.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - sent));
      if (!w.chunk(std::string_view(block).substr(0, n))) return;
    }
    w.end_chunks();
  };
}

Handler endless_body(std::string first, char fill) {
  return [first = std::move(first), fill](const RecordedRequest&, ResponseWriter& w) {
    if (!w.head_chunked(200)) return;
    if (!first.empty() && !w.chunk(first)) return;
    const std::string block(64 * 1024, fill);
    // Keeps sending until a chunk fails to go out.
    while (w.chunk(block)) {
    }
  };
}

}  // namespace zorvanel::test
