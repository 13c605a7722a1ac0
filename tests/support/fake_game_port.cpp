/*
 * Accepts TLS connections for tunnel tests. The listener hands each accepted socket to serve,
 * which completes the handshake and reads up to the first newline. On a "hello NAME" line, serve
 * records NAME and replies "welcome NAME", then closes. players_ is guarded by mu_ because serve
 * appends to it while the test reads it.
 */
#include "support/fake_game_port.hpp"

#include <openssl/ssl.h>

#include <chrono>

#include "support/sockets.hpp"
#include "support/test_pki.hpp"
#include "support/tls_listener.hpp"

namespace zorvanel::test {

FakeGamePort::FakeGamePort() {
  // The context exists before the listener starts, and the destructor stops the listener before
  // freeing it, so serve never uses a missing context.
  ssl_ctx_ = new_server_context(TestPki::shared().server());
  listener_.start([this](int fd, int) { serve(fd); });
}

FakeGamePort::~FakeGamePort() {
  listener_.stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

TlsSpec FakeGamePort::tunnel() const { return TlsSpec{"127.0.0.1", port(), "localhost"}; }

std::vector<std::string> FakeGamePort::players() const {
  std::lock_guard lock(mu_);
  return players_;
}

void FakeGamePort::serve(int fd) {
  // A stalled peer cannot hold a session (and the server's end) for ever.
  net::set_io_guard(fd, std::chrono::seconds(20));
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string line;
    char buffer[256];
    // Reads until a newline arrives, 4096 bytes accumulate, or a read fails or the peer closes.
    // Anything after the first newline is ignored.
    for (int n; line.find('\n') == std::string::npos && line.size() < 4096 &&
                (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<std::size_t>(n));
    }
    constexpr std::string_view kHello = "hello ";
    // A line without a newline, or one not starting with "hello ", gets no reply and no record,
    // only the TLS close.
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
  // Freed on every path, including a failed handshake, where no shutdown is sent.
  SSL_free(ssl);
}

}  // namespace zorvanel::test
