// A plain-http listener on 127.0.0.1 (a free port) that keeps every byte that reaches it:
// the place a redirect must never lead a request to. It reads each request's head and its
// Content-Length body, keeps them as received, answers 200 "plain" and closes the
// connection; connections are served one after another.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvanel::test {

class PlainHttpRecorder {
 public:
  PlainHttpRecorder();
  ~PlainHttpRecorder();
  PlainHttpRecorder(const PlainHttpRecorder&) = delete;
  PlainHttpRecorder& operator=(const PlainHttpRecorder&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

  // What each connection brought, in order, kept before it was answered: a client that
  // has its answer has been recorded.
  std::vector<std::string> received() const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  int serving_fd_ = -1;
  std::vector<std::string> received_;
};

}  // namespace zorvanel::test
