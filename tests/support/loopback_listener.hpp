// The accepting side every test server shares: a socket listening on 127.0.0.1 at a free
// port and the thread that accepts on it. Each connection is served by the server's own
// function, on a thread of its own or, for a server that takes one at a time, on the
// accepting thread; the listener closes the connection when that function returns, and then
// tells the server's `ended` function, if it has one. stop()
// takes no further connection, shuts down the open ones (so that their blocked reads and
// writes return) and waits for every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvanel::test {

class LoopbackListener {
 public:
  // `connection` counts the connections accepted, from 1.
  using Serve = std::function<void(int fd, int connection)>;
  using Ended = std::function<void(int connection)>;
  enum class Sessions { OnePerThread, OneAtATime };

  // Listens at once (the port is known from here on); accepts only from start().
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The listening socket, for options set before start() that the accepted connections
  // take over (a receive buffer, say).
  int socket() const { return listen_fd_; }
  void start(Serve serve, Sessions sessions = Sessions::OnePerThread, Ended ended = {});
  // Idempotent; a server calls it before what its serving function uses goes away.
  void stop();

 private:
  void accept_loop();
  void serve_and_close(int fd, int connection);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  Serve serve_;
  Ended ended_;
  Sessions sessions_ = Sessions::OnePerThread;
  std::thread acceptor_;
  std::mutex mu_;
  bool stopping_ = false;
  int accepted_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace zorvanel::test
