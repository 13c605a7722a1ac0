/*
 * Serves a scripted server-sent-event stream on one route of a FakeServer. The route handler and
 * the test share one Shared block through a shared_ptr. Each incoming request is counted, then
 * either answered at once with the reject status or queued as a StreamConnection whose feed
 * becomes the response body. next_connection, requests and wait_for_requests read the same block
 * under its mutex and wake on its condition variable.
 */
#include "support/fake_chat_stream.hpp"

#include <deque>

namespace zorvanel::test {

// State touched by both the route handler and the test thread; each access in this file holds mu.
struct FakeChatStream::Shared {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<std::shared_ptr<StreamConnection>> waiting;
  // Set while reject() is in force; nullopt means requests are queued as connections.
  std::optional<int> reject_status;
  std::string reject_body;
  int requests = 0;
};

// Splits on '\n' only, so "a\nb" becomes "data: a\ndata: b\n\n". Empty data still yields one
// "data: " line, and a trailing newline yields a final empty data line.
std::string sse_event(std::string_view data) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = data.find('\n', start);
    out += "data: ";
    out.append(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

FakeChatStream::FakeChatStream(FakeServer& server, std::string path) : shared_(std::make_shared<Shared>()) {
  server.route("GET", std::move(path), [&server, shared = shared_](const RecordedRequest& req, ResponseWriter& w) {
    auto connection = std::make_shared<StreamConnection>();
    connection->request = req;
    {
      std::unique_lock l(shared->mu);
      ++shared->requests;
      if (shared->reject_status) {
        const int status = *shared->reject_status;
        const std::string body = shared->reject_body;
        // Notifies on rejection too, so wait_for_requests sees the new count. The lock is released
        // before replying, so the test thread is not blocked while the reply is written.
        shared->cv.notify_all();
        l.unlock();
        w.reply(status, body, {{"Content-Type", "text/plain"}});
        return;
      }
      // Queued before notifying, so next_connection's predicate finds it on waking.
      shared->waiting.push_back(connection);
      shared->cv.notify_all();
    }
    // Called outside the lock; the body is served from the feed that the test pushes into through
    // the connection.
    server.answer_from(connection->feed, w, 200, {{"Content-Type", "text/event-stream"}});
  });
}

std::shared_ptr<StreamConnection> FakeChatStream::next_connection(std::chrono::milliseconds guard) {
  std::unique_lock l(shared_->mu);
  // Returns nullptr on timeout. Each connection is handed out once, oldest first.
  if (!shared_->cv.wait_for(l, guard, [&] { return !shared_->waiting.empty(); })) return nullptr;
  auto c = shared_->waiting.front();
  shared_->waiting.pop_front();
  return c;
}

void FakeChatStream::reject(std::optional<int> status, std::string body) {
  std::lock_guard l(shared_->mu);
  shared_->reject_status = status;
  shared_->reject_body = std::move(body);
}

int FakeChatStream::requests() const {
  std::lock_guard l(shared_->mu);
  return shared_->requests;
}

bool FakeChatStream::wait_for_requests(int n, std::chrono::milliseconds guard) const {
  std::unique_lock l(shared_->mu);
  // The count includes rejected requests. Returns false if it stays below n for the whole guard.
  return shared_->cv.wait_for(l, guard, [&] { return shared_->requests >= n; });
}

}  // namespace zorvanel::test
