/*
 * Loopback peers for the tunnel tests: a TLS server that runs a script per connection and records
 * each handshake, a server that stays silent, and a plain TCP client standing in for the game.
 * TlsTestServer builds its OpenSSL context first and only then starts its LoopbackListener, whose
 * threads call serve on the accepted sockets. serve runs the handshake, during which
 * record_client_hello fills the connection's ServerHandshake. It then stores that record under mu_
 * and runs the script, and the listener's end callback counts finished sessions. Every socket here
 * gets a receive guard of kGuardSeconds, and the wait_* calls give up after the same time, so a
 * stuck peer fails a test instead of hanging it.
 */
#include "tls_peers.hpp"

#include "support/tls_listener.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/sockets.hpp"

#include <openssl/err.h>

namespace zorvanel::test {
namespace {

// Twenty seconds both bounds each socket receive and bounds every wait on the servers' counters.
constexpr int kGuardSeconds = 20;

// Aborts the whole test process, for setup steps after whose failure nothing could be tested.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "tls test server: %s failed\n", what);
  std::abort();
}

// The readers below turn a receive that outlives this guard into End::Timeout when
// net::last_receive_timed_out reports it.
void set_receive_guard(int fd) { net::set_io_guard(fd, std::chrono::seconds(kGuardSeconds)); }

// Key-exchange groups by their TLS code points, named as the TLS registry names them.
struct KnownGroup {
  unsigned code;
  const char* name;
};
constexpr KnownGroup kKnownGroups[] = {
    {0x0017, "secp256r1"},
    {0x0018, "secp384r1"},
    {0x0019, "secp521r1"},
    {0x001d, "X25519"},
    {0x001e, "X448"},
    {0x0100, "ffdhe2048"},
    {0x0101, "ffdhe3072"},
    {0x0102, "ffdhe4096"},
    {0x0103, "ffdhe6144"},
    {0x0104, "ffdhe8192"},
    {0x11eb, "SecP256r1MLKEM768"},
    {0x11ec, "X25519MLKEM768"},
    {0x11ed, "SecP384r1MLKEM1024"},
};

// A code missing from the table falls back to its hex form, e.g. 0x2a gives "0x002a".
std::string group_name(unsigned code) {
  for (const KnownGroup& g : kKnownGroups) {
    if (g.code == code) return g.name;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04x", code);
  return hex;
}

// OpenSSL's name of a group in the registry's spelling (OpenSSL 3.0 writes "x25519").
std::string registry_spelling(std::string_view name) {
  // Compares whole names without regard to case; two ranges of different length never match. So
  // "x25519" returns the table's "X25519", and a name missing from the table is returned
  // unchanged.
  const auto same = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  for (const KnownGroup& g : kKnownGroups) {
    if (same(g.name, name)) return g.name;
  }
  return std::string(name);
}

// Keeps the groups of the first hello of each connection in its ServerHandshake (the
// connection's app data); the hello after a retry request offers them again.
int record_client_hello(SSL* ssl, int*, void*) {
  // serve sets the app data before SSL_accept; an already filled list means this is a later hello
  // of the same connection and is left alone.
  auto* handshake = static_cast<ServerHandshake*>(SSL_get_app_data(ssl));
  if (!handshake || !handshake->offered_groups.empty()) return SSL_CLIENT_HELLO_SUCCESS;
  const unsigned char* ext = nullptr;
  std::size_t size = 0;
  // The extension's body is a two-byte length followed by two-byte codes, so fewer than two bytes
  // leave nothing to record.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &ext, &size) != 1 || size < 2)
    return SSL_CLIENT_HELLO_SUCCESS;
  // The declared length is clamped to the bytes actually present. E.g. bytes 00 04 00 1d 00 17
  // (size 6) give listed 4, and i takes 2 and 4, recording "X25519" and "secp256r1"; a stray odd
  // last byte is skipped by the i + 1 test.
  const std::size_t listed = std::min<std::size_t>((std::size_t{ext[0]} << 8) | ext[1], size - 2);
  for (std::size_t i = 2; i + 1 < 2 + listed; i += 2) {
    handshake->offered_groups.push_back(group_name((unsigned{ext[i]} << 8) | ext[i + 1]));
  }
  // The callback only observes, so the handshake goes on whatever was found.
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

// ---- SilentServer ------------------------------------------------------------------------

SilentServer::SilentServer(Mode mode) {
  // This mode uses a real listener: serve counts each accept and the end callback counts each
  // ended session, for wait_accepted and wait_ended.
  if (mode == Mode::AcceptsAndNeverAnswers) {
    listener_.emplace();
    port_ = listener_->port();
    listener_->start([this](int fd, int) { serve(fd); }, LoopbackListener::Sessions::OnePerThread,
                     [this](int) {
                       std::lock_guard lock(mu_);
                       ++ended_;
                       cv_.notify_all();
                     });
    return;
  }
  // In the other mode nothing ever calls accept, so once the queue is full further connects are
  // left uncompleted.
  listen_fd_ = net::open_tcp_socket();
  if (listen_fd_ < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(listen_fd_, 0) != 0) die("listen");
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind asked for port 0, so the kernel's choice is read back; addr then also serves as the
  // filler's destination.
  port_ = ntohs(addr.sin_port);
  // The one place of the queue, taken for good: nothing is ever accepted.
  filler_fd_ = net::open_tcp_socket();
  if (filler_fd_ < 0 || ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    die("filling the queue");
  }
}

// Each descriptor is closed only if it is non-negative, so the mode that did not open it skips it.
SilentServer::~SilentServer() {
  if (listener_) listener_->stop();
  if (listen_fd_ >= 0) net::close_socket(listen_fd_);
  if (filler_fd_ >= 0) net::close_socket(filler_fd_);
}

// Counts are cumulative over the server's life, so callers pass running totals such as the i-th
// game.
bool SilentServer::wait_accepted(std::size_t n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(kGuardSeconds), [&] { return accepted_ >= n; });
}

bool SilentServer::wait_ended(std::size_t n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(kGuardSeconds), [&] { return ended_ >= n; });
}

void SilentServer::serve(int fd) {
  {
    std::lock_guard lock(mu_);
    // Counted before any read, so a test can tell that the connection was taken even though
    // nothing is ever answered.
    ++accepted_;
    cv_.notify_all();
  }
  // Reads until the client has gone (no guard: the client decides); answers nothing.
  char buf[4096];
  while (net::receive_bytes(fd, buf, sizeof buf) > 0) {
  }
}

// ---- TlsSession --------------------------------------------------------------------------

bool TlsSession::read(std::string& out) {
  char buf[16384];
  // Clearing first keeps stale errors from another call out of SSL_get_error's verdict.
  ERR_clear_error();
  const int n = SSL_read(ssl_, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  const int code = SSL_get_error(ssl_, n);
  // close_notify gives Clean, a receive timeout gives Timeout, and anything else, such as a TCP
  // end without close_notify, gives Broken.
  if (code == SSL_ERROR_ZERO_RETURN) {
    end_ = End::Clean;
  } else if (code == SSL_ERROR_SYSCALL && net::last_receive_timed_out()) {
    end_ = End::Timeout;
  } else {
    end_ = End::Broken;
  }
  ERR_clear_error();
  return false;
}

std::string TlsSession::read_to_end() {
  std::string out;
  while (read(out)) {
  }
  return out;
}

// Each read appends up to a whole record, so this can return more than n: asking for 4 when a
// 10-byte record arrives gives all 10. It returns fewer only if the stream ends first.
std::string TlsSession::read_exact(std::size_t n) {
  std::string out;
  while (out.size() < n && read(out)) {
  }
  return out;
}

bool TlsSession::write(std::string_view data) {
  while (!data.empty()) {
    // Loops on partial writes; on the first failure the bytes already written stay sent and false
    // is returned.
    const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TlsSession::write_together(const std::vector<std::string>& records) {
  // The records are made into memory, then the socket's BIO (still the reading one) is put
  // back; SSL_set0_wbio frees the BIO it replaces.
  BIO* socket_bio = SSL_get_wbio(ssl_);
  BIO* memory = BIO_new(BIO_s_mem());
  if (!memory) return false;
  SSL_set0_wbio(ssl_, memory);
  bool made = true;
  // After a failed write the rest are skipped and nothing is sent, though the socket BIO is still
  // put back.
  for (const std::string& record : records) made = made && write(record);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(memory, &bytes);
  // Copied out before the next step frees the memory BIO that owns these bytes.
  const std::string wire(bytes, size > 0 ? static_cast<std::size_t>(size) : 0);
  // SSL_set0_wbio takes over a reference, so this extra one keeps the read side's reference
  // intact.
  BIO_up_ref(socket_bio);
  SSL_set0_wbio(ssl_, socket_bio);
  std::size_t sent = 0;
  // The records' bytes go straight to the socket in one stream, so the peer can get many records
  // in a single read.
  while (made && sent < wire.size()) {
    const long n = net::send_bytes(fd_, wire.data() + sent, wire.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return made;
}

void TlsSession::end_output() {
  // One SSL_shutdown sends close_notify without waiting for the peer's, so the session can still
  // read after the half-close.
  SSL_shutdown(ssl_);
  ERR_clear_error();
  net::shutdown_send(fd_);
}

// Ends TCP without close_notify, which the peer's TLS reports as an unexpected end.
void TlsSession::drop() { net::shutdown_both(fd_); }

void TlsSession::reset() { net::reset_on_close(fd_); }

std::string TlsSession::server_name() const {
  const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  // Empty when the client sent no SNI, as with an IP address as host.
  return name ? name : "";
}

void echo_session(TlsSession& session) {
  std::string data;
  while (session.read(data)) {
    if (!session.write(data)) return;
    data.clear();
  }
  // Answers a clean end with its own close_notify; after a broken or timed-out end it sends none.
  if (session.end() == End::Clean) session.end_output();
}

// ---- TlsTestServer -----------------------------------------------------------------------

TlsTestServer::TlsTestServer(Script script, TlsServerOptions options) : script_(std::move(script)) {
  // Without an identity, the shared test PKI's server certificate is used; empty groups keep the
  // library's defaults.
  ctx_ = new_server_context(options.identity ? *options.identity : TestPki::shared().server());
  if (!options.groups.empty() && SSL_CTX_set1_groups_list(ctx_, options.groups.c_str()) != 1)
    die("SSL_CTX_set1_groups_list");
  SSL_CTX_set_client_hello_cb(ctx_, record_client_hello, nullptr);
  // Set on the listener, before any connection: the connections it accepts take it over.
  if (options.receive_buffer > 0 &&
      ::setsockopt(listener_.socket(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&options.receive_buffer),
                   sizeof options.receive_buffer) != 0) {
    die("setsockopt SO_RCVBUF");
  }
  // Started only after the context is fully configured, since serve uses ctx_ from the listener's
  // threads.
  listener_.start([this](int fd, int) { serve(fd); }, LoopbackListener::Sessions::OnePerThread,
                  [this](int) {
                    std::lock_guard lock(mu_);
                    ++finished_;
                    cv_.notify_all();
                  });
}

TlsTestServer::~TlsTestServer() {
  // Stopped before ctx_ is freed, because sessions still use it.
  listener_.stop();
  SSL_CTX_free(ctx_);
}

void TlsTestServer::serve(int fd) {
  // Set before the handshake, so a silent client cannot hold SSL_accept beyond the guard.
  set_receive_guard(fd);
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  // Lives on this thread's stack until SSL_free; the hello callback writes into it through the app
  // data.
  ServerHandshake handshake;
  SSL_set_app_data(ssl, &handshake);
  const bool accepted = SSL_accept(ssl) == 1;
  ERR_clear_error();
  if (accepted) {
    TlsSession session(ssl, fd);
    handshake.server_name = session.server_name();
    const int group = SSL_get_negotiated_group(ssl);
    const char* name = group > 0 ? SSL_group_to_name(ssl, group) : nullptr;
    handshake.group = name ? registry_spelling(name) : "";
    {
      std::lock_guard lock(mu_);
      // Stored before the script runs, so a test can inspect it while the session is still going;
      // failed handshakes are only counted.
      handshakes_.push_back(handshake);
    }
    script_(session);
  }
  SSL_free(ssl);
  if (!accepted) {
    std::lock_guard lock(mu_);
    ++failed_;
  }
}

std::vector<std::string> TlsTestServer::server_names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const ServerHandshake& h : handshakes_) names.push_back(h.server_name);
  return names;
}

std::vector<ServerHandshake> TlsTestServer::handshakes() const {
  std::lock_guard lock(mu_);
  return handshakes_;
}

int TlsTestServer::failed_handshakes() const {
  std::lock_guard lock(mu_);
  return failed_;
}

bool TlsTestServer::wait_finished(std::size_t n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(kGuardSeconds), [&] { return finished_ >= n; });
}

// ---- GameClient --------------------------------------------------------------------------

GameClient::GameClient(std::uint16_t port, const std::string& address) : GameClient(Later{}, port, address) {
  // The Later constructor opens the socket without connecting, so a test can take the descriptor
  // before there are none to take.
  connect();
}

GameClient::GameClient(Later, std::uint16_t port, const std::string& address) : port_(port), address_(address) {
  fd_ = net::open_tcp_socket();
  if (fd_ >= 0) set_receive_guard(fd_);
}

bool GameClient::connect() {
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  addr.sin_port = htons(port_);
  // On failure the socket is closed and fd_ set to -1, so every later connect returns false.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    net::close_socket(fd_);
    fd_ = -1;
  }
  return fd_ >= 0;
}

GameClient::~GameClient() {
  if (fd_ >= 0) net::close_socket(fd_);
}

bool GameClient::send(std::string_view data) {
  while (!data.empty()) {
    const long n = net::send_bytes(fd_, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string GameClient::read_exact(std::size_t n) {
  std::string out;
  char buf[16384];
  while (out.size() < n) {
    // Never asks for more than what is still missing, so with 10 bytes waiting, n = 4 leaves 6
    // unread.
    const long got = net::receive_bytes(fd_, buf, std::min(sizeof buf, n - out.size()));
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    // A zero return is the peer's orderly end, Clean; otherwise a timed-out receive gives Timeout,
    // and anything else gives Broken.
    end_ = got == 0 ? End::Clean : net::last_receive_timed_out() ? End::Timeout : End::Broken;
    break;
  }
  return out;
}

std::string GameClient::read_to_end() {
  std::string out;
  char buf[16384];
  for (;;) {
    const long got = net::receive_bytes(fd_, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    end_ = got == 0 ? End::Clean : net::last_receive_timed_out() ? End::Timeout : End::Broken;
    return out;
  }
}

void GameClient::end_output() { net::shutdown_send(fd_); }

void GameClient::reset() {
  net::reset_on_close(fd_);
  net::close_socket(fd_);
  // Cleared so the destructor does not close the socket a second time.
  fd_ = -1;
}

}  // namespace zorvanel::test
