// TLS client connections for byte streams (OpenSSL 3 under Asio), for peers that are not
// spoken to over HTTP. A ClientSettings value is built once and shared, read-only, by
// any number of connections; each TlsStream carries one TCP connection.
//
// Every connection verifies the server's certificate against the trusted roots (the
// system's store or the built-in set, base/trusted_roots.hpp, plus a CA the context adds in
// tests) and against an explicit server name: a DNS name, which
// is also sent in the server-name extension, or an IP address. Key exchange offers the
// hybrid group X25519MLKEM768 first when the linked OpenSSL knows it, then X25519,
// P-256 and P-384. TLS 1.2 and 1.3 are spoken; renegotiation is refused.
//
//   auto settings = tls::ClientSettings::create(ctx.extra_ca_pem, ctx.trusted_roots);
//   auto name = tls::ServerName::parse("play.example.org");
//   auto stream = co_await tls::TlsStream::handshake(std::move(tcp), *settings, *name);
//   auto n = co_await stream->read_some(buffer);  // 0: the server closed cleanly
//
// Reading and writing may go on at the same time (one read and one write at once) from
// tasks of one strand, such as the two halves of `co_await (a && b)`. The stream makes
// its socket non-blocking, and tries each read and write at once before it waits. OpenSSL
// reads the socket into its own buffer, and its records go to the socket from there.
// Bytes are copied on the way only when a read of the socket brings more than the record
// OpenSSL is reading, or comes while the stream waits for the socket; when a writer
// gathers several records into one write; and when the socket is full.
// shutdown_write() sends the end of the stream (close_notify, then the TCP FIN) without
// waiting for the server's, so the other direction keeps reading. Failures are texts
// naming the layer ("tls handshake: ...", "tls read: ...", "tcp write: ...").
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/trusted_roots.hpp"
#include "result/result.hpp"

namespace zorvanel::tls {

class ClientSettings {
 public:
  // Fails when OpenSSL cannot build the settings or `extra_ca_pem` (may be empty) holds
  // no readable certificate.
  static Result<ClientSettings> create(std::string_view extra_ca_pem, TrustedRoots roots = kPlatformRoots);

  // The key-exchange groups offered, in order, as OpenSSL names them.
  const std::string& groups() const;
  // The certificates the settings hold, the extra CA's included. The system's store may
  // also have a folder that is read on demand; its certificates are not counted.
  std::size_t root_count() const;

  struct Impl;
  const std::shared_ptr<const Impl>& impl() const { return impl_; }

 private:
  explicit ClientSettings(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The name the server's certificate must be valid for.
class ServerName {
 public:
  // A DNS name (letters, digits, "-" and "_" in dot-separated labels of 1 to 63
  // characters, at most 253 in all, one final dot allowed) or an IPv4 or IPv6 address
  // written as text. Anything else fails with "invalid server name \"...\"".
  static Result<ServerName> parse(std::string_view text);

  const std::string& text() const { return text_; }
  bool is_ip() const { return ip_; }

 private:
  ServerName(std::string text, bool ip) : text_(std::move(text)), ip_(ip) {}
  std::string text_;
  bool ip_ = false;
};

class TlsStream {
 public:
  // Runs the client handshake over a connected socket. Fails with "tls handshake: ..."
  // when the server's certificate does not chain to a trusted root or is not valid for
  // `name` (the verification result is named), or the exchange fails.
  static asio::awaitable<Result<TlsStream>> handshake(asio::ip::tcp::socket socket, const ClientSettings& settings,
                                                      const ServerName& name);

  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  // Up to `buffer.size()` bytes of application data; 0 once the server has ended its
  // side cleanly (close_notify). A TCP end without close_notify is an error.
  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer);
  // All of `data`, encrypted and handed to the socket.
  asio::awaitable<Status> write_all(std::span<const char> data);
  // Encrypts all of `data` and hands the records to the socket as far as it takes them
  // now, without waiting; what it does not take is kept, in order, for flush(). With
  // `more_follows` (a writer with more at hand) they are kept for the next write(), which
  // sends them with its own in one write of the socket, or for flush().
  Status write(std::span<const char> data, bool more_follows = false);
  // Whether records are kept for flush() (or a failed write waits to be reported by it).
  bool output_pending() const;
  // Hands what write() kept to the socket.
  asio::awaitable<Status> flush();
  // Bytes of the last record read that read_some() answers without reading the socket.
  std::size_t ready_to_read() const;
  // Ends our side: close_notify, then the TCP writing half is shut down. Reading goes on.
  asio::awaitable<Status> shutdown_write();

  asio::ip::tcp::socket& socket();
  // The key-exchange group the handshake agreed on, e.g. "X25519" (for logs and tests).
  std::string group() const;

  struct State;

 private:
  explicit TlsStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zorvanel::tls
