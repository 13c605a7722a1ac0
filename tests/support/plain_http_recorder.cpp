/*
 * Reads each request until its head's blank line and the Content-Length body have arrived, or the
 * peer stops sending. It stores the bytes under mu_ and then sends a fixed 200 answer. Because
 * storing comes before answering, received() already holds the request once the client has its
 * reply.
 */
#include "support/plain_http_recorder.hpp"

#include <charconv>
#include <chrono>

#include "support/sockets.hpp"

namespace zorvanel::test {
namespace {

// The Content-Length of a request head, 0 when it has none.
std::size_t content_length(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  // The name is matched in a lowercased copy so any letter case is found. The number is then read
  // from the original head at the same offset, since both have the same length.
  std::string lower(head);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t at = lower.find(kName);
  if (at == std::string::npos) return 0;
  std::size_t pos = at + kName.size();
  while (pos < head.size() && head[pos] == ' ') ++pos;
  std::size_t n = 0;
  // When no digits follow, from_chars leaves n at 0.
  std::from_chars(head.data() + pos, head.data() + head.size(), n);
  return n;
}

}  // namespace

PlainHttpRecorder::PlainHttpRecorder() {
  listener_.start([this](int fd, int) { serve(fd); }, LoopbackListener::Sessions::OneAtATime);
}

PlainHttpRecorder::~PlainHttpRecorder() { listener_.stop(); }

std::string PlainHttpRecorder::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<std::string> PlainHttpRecorder::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void PlainHttpRecorder::serve(int fd) {
  net::set_io_guard(fd, std::chrono::seconds(10));
  std::string got;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = got.find("\r\n\r\n");
      // Example: a head whose blank line starts at 100, with Content-Length 12, gives wanted = 100
      // + 4 + 12 = 116 bytes.
      if (head_end != std::string::npos) wanted = head_end + 4 + content_length(got.substr(0, head_end));
    }
    if (head_end != std::string::npos && got.size() >= wanted) break;
    const long n = net::receive_bytes(fd, buf, sizeof buf);
    // A closed peer, a failure or the 10-second guard ends reading; whatever arrived is still
    // recorded and answered.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mu_);
    received_.push_back(got);
  }
  const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain";
  net::send_bytes(fd, answer.data(), answer.size());
}

}  // namespace zorvanel::test
