// The game server's game port as the launcher's local tunnel reaches it: a TLS server on
// 127.0.0.1 with the shared test CA's certificate (for 127.0.0.1 and localhost) that answers
// a connection's first line "hello NAME" with "welcome NAME" and ends it. The stand-in games
// send that line when told to join (-Dstandin.join=true), so a test sees that the game's
// connection went through the tunnel to the server.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_launcher_server.hpp"
#include "support/loopback_listener.hpp"

namespace zorvanel::test {

class FakeGamePort {
 public:
  FakeGamePort();
  ~FakeGamePort();
  FakeGamePort(const FakeGamePort&) = delete;
  FakeGamePort& operator=(const FakeGamePort&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // The manifest's tls record for this port: the tunnel connects to 127.0.0.1 and checks the
  // certificate for "localhost".
  TlsSpec tunnel() const;
  // The names that said hello, in order.
  std::vector<std::string> players() const;

 private:
  void serve(int fd);

  void* ssl_ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex mu_;
  std::vector<std::string> players_;
  LoopbackListener listener_;
};

}  // namespace zorvanel::test
