#include "support/tls_listener.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "support/sockets.hpp"

namespace zorvanel::test {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test server: %s failed\n", what);
  std::abort();
}

}  // namespace

SSL_CTX* new_server_context(const ServerIdentity& identity) {
#ifdef SIGPIPE
  // Ignoring SIGPIPE is a process-wide setting that stays in force after the context is freed.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) die("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Both calls must succeed; the private key must be the one the certificate was issued for.
  if (SSL_CTX_use_certificate(ctx, identity.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, identity.key.get()) != 1) {
    die("loading the server certificate");
  }
  return ctx;
}

int listen_on_loopback(std::uint16_t& port) {
  const int fd = net::open_tcp_socket();
  if (fd < 0) die("socket");
#ifndef _WIN32
  // (Windows' flag of this name would let another listener share the port.)
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(fd, 128) != 0) die("listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port is stored in network byte order, so it is converted for the caller.
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace zorvanel::test
