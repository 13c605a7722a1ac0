#include "support/fake_game_port.hpp"

#include <openssl/ssl.h>

#include <chrono>

#include "support/sockets.hpp"
#include "support/test_pki.hpp"
#include "support/tls_listener.hpp"

namespace zorvanel::test {

FakeGamePort::FakeGamePort() {
  ssl_ctx_ = new_server_context(TestPki::shared().server());
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeGamePort::~FakeGamePort() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) net::shutdown_both(fd);
    net::wake_accept(listen_fd_);
  }
  acceptor_.join();
  for (std::thread& t : sessions_) t.join();
  net::release_listener(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

TlsSpec FakeGamePort::tunnel() const { return TlsSpec{"127.0.0.1", port_, "localhost"}; }

std::vector<std::string> FakeGamePort::players() const {
  std::lock_guard lock(mu_);
  return players_;
}

void FakeGamePort::accept_loop() {
  for (;;) {
    const int fd = net::accept_connection(listen_fd_);
    std::lock_guard lock(mu_);
    if (stopping_) {
      if (fd >= 0) net::close_socket(fd);
      return;
    }
    if (fd < 0) continue;
    // A stalled peer cannot hold a session (and the server's end) for ever.
    net::set_io_guard(fd, std::chrono::seconds(20));
    open_fds_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeGamePort::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string line;
    char buffer[256];
    for (int n; line.find('\n') == std::string::npos && line.size() < 4096 &&
                (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<std::size_t>(n));
    }
    constexpr std::string_view kHello = "hello ";
    if (const auto end = line.find('\n'); end != std::string::npos && line.starts_with(kHello)) {
      const std::string name = line.substr(kHello.size(), end - kHello.size());
      {
        std::lock_guard lock(mu_);
        players_.push_back(name);
      }
      const std::string answer = "welcome " + name + "\n";
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  std::lock_guard lock(mu_);
  std::erase(open_fds_, fd);
  net::close_socket(fd);
}

}  // namespace zorvanel::test
