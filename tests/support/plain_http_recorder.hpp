// A plain-http listener on 127.0.0.1 (a free port) that keeps every byte that reaches it:
// the place a redirect must never lead a request to. It reads each request's head and its
// Content-Length body, keeps them as received, answers 200 "plain" and closes the
// connection; connections are served one after another.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_listener.hpp"

namespace zorvanel::test {

class PlainHttpRecorder {
 public:
  PlainHttpRecorder();
  ~PlainHttpRecorder();
  PlainHttpRecorder(const PlainHttpRecorder&) = delete;
  PlainHttpRecorder& operator=(const PlainHttpRecorder&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

  // What each connection brought, in order, kept before it was answered: a client that
  // has its answer has been recorded.
  std::vector<std::string> received() const;

 private:
  void serve(int fd);

  mutable std::mutex mu_;
  std::vector<std::string> received_;
  LoopbackListener listener_;
};

}  // namespace zorvanel::test
