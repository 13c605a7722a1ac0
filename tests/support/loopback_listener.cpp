/*
 * Accepts TLS-free TCP connections on a loopback port bound at construction. start() runs an
 * accept thread. That thread serves each connection itself or hands it to a thread of its own, as
 * `sessions` says. stop() shuts down open sockets, wakes the acceptor and joins every thread. The
 * mutex guards the open sockets, the worker list, the counter and the stopping flag.
 */
#include "support/loopback_listener.hpp"

#include <algorithm>
#include <utility>

#include "support/sockets.hpp"
#include "support/tls_listener.hpp"

namespace zorvanel::test {

LoopbackListener::LoopbackListener() { listen_fd_ = listen_on_loopback(port_); }

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::start(Serve serve, Sessions sessions, Ended ended) {
  serve_ = std::move(serve);
  sessions_ = sessions;
  ended_ = std::move(ended);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackListener::stop() {
  {
    std::lock_guard lock(mu_);
    if (listen_fd_ < 0) return;
    stopping_ = true;
    // Shutting down makes reads in a running serve call fail, so the serve call returns and its
    // thread can be joined.
    for (int fd : open_fds_) net::shutdown_both(fd);
    if (acceptor_.joinable()) net::wake_accept(listen_fd_);
  }
  // The join happens outside the lock, because accept_loop takes mu_ after each accept.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Workers are joined without mu_, since each one locks it in serve_and_close.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (serve_) {
    net::release_listener(listen_fd_);
  } else {
    net::close_socket(listen_fd_);  // never accepted on
  }
  listen_fd_ = -1;
}

void LoopbackListener::accept_loop() {
  for (;;) {
    const int fd = net::accept_connection(listen_fd_);
    int connection = 0;
    {
      std::lock_guard lock(mu_);
      // A socket accepted after stop began is closed unserved.
      if (stopping_) {
        if (fd >= 0) net::close_socket(fd);
        return;
      }
      if (fd < 0) continue;
      // Connections are numbered from 1 in accept order.
      connection = ++accepted_;
      open_fds_.push_back(fd);
      if (sessions_ == Sessions::OnePerThread) {
        workers_.emplace_back([this, fd, connection] { serve_and_close(fd, connection); });
        continue;
      }
    }
    serve_and_close(fd, connection);
  }
}

void LoopbackListener::serve_and_close(int fd, int connection) {
  serve_(fd, connection);
  {
    std::lock_guard lock(mu_);
    // The fd is removed and closed under the lock, so stop never shuts down an fd that is already
    // closed.
    std::erase(open_fds_, fd);
    net::close_socket(fd);
  }
  if (ended_) ended_(connection);
}

}  // namespace zorvanel::test
