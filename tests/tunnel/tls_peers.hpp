// The two ends a tunnel connects, for tests: a TLS server on 127.0.0.1 (a free port)
// whose every connection runs a scripted session on a thread of its own, and a plain TCP
// client standing in for the game. Both use blocking sockets with a generous receive
// guard, so a test never waits on a clock and never hangs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

#include "support/loopback_listener.hpp"
#include "support/test_pki.hpp"

namespace zorvanel::test {

// How reading a stream ended.
enum class End {
  Clean,    // the peer ended its side: close_notify (TLS) or FIN (TCP)
  Broken,   // reset, a TCP end without close_notify, or a TLS failure
  Timeout,  // the guard ran out (a test failure)
};
inline void PrintTo(End end, std::ostream* os) {
  *os << (end == End::Clean ? "Clean" : end == End::Broken ? "Broken" : "Timeout");
}

class TlsSession {
 public:
  TlsSession(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}

  // The next bytes (appended to `out`); false at the end of the stream, with `end` set.
  bool read(std::string& out);
  // Everything up to the end of the stream.
  std::string read_to_end();
  // Exactly `n` bytes, or fewer when the stream ended first.
  std::string read_exact(std::size_t n);
  bool write(std::string_view data);
  // Each of `records` as a TLS record of its own (16 KiB at most), all of them handed to
  // the socket in one write: the client meets them together, as it would records that
  // came while it was busy.
  bool write_together(const std::vector<std::string>& records);
  // Ends our side cleanly (close_notify, then FIN) and goes on reading.
  void end_output();
  // Closes the TCP connection without close_notify.
  void drop();
  // Resets the TCP connection once the script returns.
  void reset();

  End end() const { return end_; }
  // The name the client sent in the server-name extension, empty when none.
  std::string server_name() const;

 private:
  SSL* ssl_;
  int fd_;
  End end_ = End::Clean;
};

// What one client offered and what the handshake agreed on.
struct ServerHandshake {
  std::string server_name;  // the server-name extension, empty when none
  // The key-exchange groups of the client's first hello, in its order, by their TLS names
  // ("X25519MLKEM768", "X25519", "secp256r1", ...; others as "0x" and the hex code).
  std::vector<std::string> offered_groups;
  std::string group;  // the group agreed on, named as in offered_groups
};

struct TlsServerOptions {
  const ServerIdentity* identity = nullptr;  // nullptr: the shared test CA's server
  std::string groups;                        // key-exchange groups accepted; empty: defaults
  // The receive buffer of its connections, in bytes; 0: the system's. A small one keeps
  // the client's socket full, so that the client's writes are taken in part.
  int receive_buffer = 0;
};

class TlsTestServer {
 public:
  using Script = std::function<void(TlsSession&)>;

  explicit TlsTestServer(Script script, TlsServerOptions options = {});
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }

  // Server names of the completed handshakes, in order.
  std::vector<std::string> server_names() const;
  // The completed handshakes, in order.
  std::vector<ServerHandshake> handshakes() const;
  int failed_handshakes() const;
  // Waits until `n` connections have ended (handshake failed or script returned).
  bool wait_finished(std::size_t n) const;

 private:
  void serve(int fd);

  Script script_;
  SSL_CTX* ctx_ = nullptr;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ServerHandshake> handshakes_;
  int failed_ = 0;
  std::size_t finished_ = 0;
  LoopbackListener listener_;
};

// A game server that never answers, on 127.0.0.1 (a free port). AcceptsAndNeverAnswers
// takes every connection and reads it to its end without writing a byte, so a TLS
// handshake waits for ever; AcceptsNothing keeps its one-place queue full, so a new
// connection is never completed (Linux drops the attempt).
class SilentServer {
 public:
  enum class Mode { AcceptsAndNeverAnswers, AcceptsNothing };
  explicit SilentServer(Mode mode);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits until `n` connections were taken, or until `n` of them were closed by their
  // client and closed here too (AcceptsAndNeverAnswers only).
  bool wait_accepted(std::size_t n) const;
  bool wait_ended(std::size_t n) const;

 private:
  void serve(int fd);

  int listen_fd_ = -1;  // AcceptsNothing: the listener whose queue is full
  int filler_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::size_t accepted_ = 0;
  std::size_t ended_ = 0;
  std::optional<LoopbackListener> listener_;  // AcceptsAndNeverAnswers
};

// A session that sends back everything it receives until the client ends, then ends too.
void echo_session(TlsSession& session);

// The game's side: a plain TCP connection to 127.0.0.1:port.
class GameClient {
 public:
  explicit GameClient(std::uint16_t port, const std::string& address = "127.0.0.1");
  // Only the socket, connected later by connect(): for a test that must hold the
  // descriptor before the process runs out of them.
  struct Later {};
  GameClient(Later, std::uint16_t port, const std::string& address = "127.0.0.1");
  bool connect();
  ~GameClient();
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view data);
  std::string read_exact(std::size_t n);
  std::string read_to_end();
  // Shuts down our writing half (the game is done sending).
  void end_output();
  // Resets the connection now.
  void reset();

  End end() const { return end_; }

 private:
  std::uint16_t port_ = 0;
  std::string address_;
  int fd_ = -1;
  End end_ = End::Clean;
};

}  // namespace zorvanel::test
