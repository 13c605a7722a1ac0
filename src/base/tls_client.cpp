#include "base/tls_client.hpp"

#include <algorithm>
#include <climits>
#include <system_error>
#include <vector>

#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/async_lock.hpp"

namespace zorvanel::tls {

namespace {

using asio::ip::tcp;

// Offered in this order; OpenSSL 3.0 does not know the hybrid group and refuses the
// first list, so the classical one follows.
constexpr const char* kHybridGroups = "X25519MLKEM768:X25519:secp256r1:secp384r1";
constexpr const char* kClassicalGroups = "X25519:secp256r1:secp384r1";

// The reason text of OpenSSL's first queued error (or `fallback`), clearing the queue.
std::string queued_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

bool valid_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

// ---- Settings ----------------------------------------------------------------------------

struct ClientSettings::Impl {
  Impl() : context(asio::ssl::context::tls_client) {}
  mutable asio::ssl::context context;  // only read after create(); SSL_new takes it non-const
  std::string groups;
};

Result<ClientSettings> ClientSettings::create(std::string_view extra_ca_pem) {
  std::shared_ptr<Impl> impl;
  try {
    impl = std::make_shared<Impl>();
  } catch (const std::exception& e) {
    ERR_clear_error();
    return fail(std::string("tls settings: ") + e.what());
  }
  SSL_CTX* ctx = impl->context.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return fail("tls settings: " + queued_error("protocol versions refused"));
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set1_groups_list(ctx, kHybridGroups) == 1) {
    impl->groups = kHybridGroups;
  } else {
    ERR_clear_error();
    if (SSL_CTX_set1_groups_list(ctx, kClassicalGroups) != 1)
      return fail("tls settings: " + queued_error("key-exchange groups refused"));
    impl->groups = kClassicalGroups;
  }

  asio::error_code ec;
  impl->context.set_default_verify_paths(ec);
  if (ec) return fail("tls settings: system roots: " + ec.message());
  if (!extra_ca_pem.empty()) {
    impl->context.add_certificate_authority(asio::buffer(extra_ca_pem.data(), extra_ca_pem.size()), ec);
    if (ec) return fail("tls settings: extra CA: " + ec.message());
  }
  impl->context.set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return fail("tls settings: " + ec.message());
  ERR_clear_error();
  return ClientSettings(std::move(impl));
}

const std::string& ClientSettings::groups() const { return impl_->groups; }

// ---- Server name -------------------------------------------------------------------------

Result<ServerName> ServerName::parse(std::string_view text) {
  asio::error_code ec;
  const auto address = asio::ip::make_address(std::string(text), ec);
  if (!ec) return ServerName(address.to_string(), true);
  if (valid_dns_name(text)) {
    std::string name(text);
    if (name.back() == '.') name.pop_back();
    return ServerName(std::move(name), false);
  }
  return fail("invalid server name \"" + std::string(text) + "\"");
}

// ---- Stream ------------------------------------------------------------------------------
//
// OpenSSL works on two memory buffers: what arrives from the socket is fed into `rbio`,
// what OpenSSL writes lands in `wbio` and is sent by flush(). Only read_some() and the
// handshake read the socket; every socket write goes through flush() under `write_lock`,
// so the records of both directions reach the socket whole and in order.

struct TlsStream::State {
  explicit State(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* rbio = nullptr;  // owned by ssl
  BIO* wbio = nullptr;  // owned by ssl
  std::vector<char> input = std::vector<char>(17 * 1024);
  std::vector<char> output = std::vector<char>(64 * 1024);  // records on their way to the socket
  AsyncMutex write_lock;

  bool output_pending() const { return BIO_ctrl_pending(wbio) > 0; }

  asio::awaitable<Status> flush() {
    AsyncMutex::Guard guard;
    try {
      guard = co_await write_lock.lock();
    } catch (const std::system_error& e) {
      co_return fail("tcp write: " + e.code().message());
    }
    while (output_pending()) {
      const int n = BIO_read(wbio, output.data(), static_cast<int>(output.size()));
      if (n <= 0) break;
      asio::error_code ec;
      co_await asio::async_write(socket, asio::buffer(output.data(), static_cast<std::size_t>(n)),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return fail("tcp write: " + ec.message());
    }
    co_return Status{};
  }

  // Feeds the next bytes from the socket to OpenSSL. The end of the TCP stream is passed
  // on as such: OpenSSL then reports a missing close_notify as an unexpected end.
  asio::awaitable<Status> fill() {
    asio::error_code ec;
    const std::size_t n = co_await socket.async_read_some(asio::buffer(input),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      BIO_set_mem_eof_return(rbio, 0);
      co_return Status{};
    }
    if (ec) co_return fail("tcp read: " + ec.message());
    BIO_write(rbio, input.data(), static_cast<int>(n));
    co_return Status{};
  }

  std::string failure(int result) const {
    const int code = SSL_get_error(ssl.get(), result);
    std::string text = queued_error(code == SSL_ERROR_SSL ? "protocol error" : "unexpected end of the exchange");
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    return text;
  }
};

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

asio::awaitable<Result<TlsStream>> TlsStream::handshake(tcp::socket socket, const ClientSettings& settings,
                                                        const ServerName& name) {
  auto state = std::make_unique<State>(std::move(socket));
  ERR_clear_error();
  state->ssl.reset(SSL_new(settings.impl()->context.native_handle()));
  state->rbio = BIO_new(BIO_s_mem());
  state->wbio = BIO_new(BIO_s_mem());
  if (!state->ssl || !state->rbio || !state->wbio) {
    if (state->rbio) BIO_free(state->rbio);
    if (state->wbio) BIO_free(state->wbio);
    co_return fail("tls handshake: " + queued_error("out of memory"));
  }
  BIO_set_mem_eof_return(state->rbio, -1);  // empty means "more to come" until the TCP end
  SSL_set_bio(state->ssl.get(), state->rbio, state->wbio);
  SSL_set_connect_state(state->ssl.get());

  SSL* ssl = state->ssl.get();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool named = name.is_ip() ? X509_VERIFY_PARAM_set1_ip_asc(param, name.text().c_str()) == 1
                                  : SSL_set1_host(ssl, name.text().c_str()) == 1 &&
                                        SSL_set_tlsext_host_name(ssl, name.text().c_str()) == 1;
  if (!named) co_return fail("tls handshake: " + queued_error("cannot set the server name"));

  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    if (result == 1) {
      auto sent = co_await state->flush();
      if (!sent) co_return fail("tls handshake: " + sent.error());
      co_return TlsStream(std::move(state));
    }
    if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ) {
      std::string text = state->failure(result);
      (void)co_await state->flush();  // the alert, if any
      co_return fail("tls handshake: " + text);
    }
    auto sent = co_await state->flush();
    if (!sent) co_return fail("tls handshake: " + sent.error());
    auto got = co_await state->fill();
    if (!got) co_return fail("tls handshake: " + got.error());
  }
}

asio::awaitable<Result<std::size_t>> TlsStream::read_some(std::span<char> buffer) {
  State& s = *state_;
  const int want = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  for (;;) {
    ERR_clear_error();
    const int result = SSL_read(s.ssl.get(), buffer.data(), want);
    const int code = result > 0 ? SSL_ERROR_NONE : SSL_get_error(s.ssl.get(), result);
    if (code != SSL_ERROR_NONE && code != SSL_ERROR_ZERO_RETURN && code != SSL_ERROR_WANT_READ) {
      std::string text = s.failure(result);
      (void)co_await s.flush();
      co_return fail("tls read: " + text);
    }
    // Reading can make OpenSSL answer (a key update, an alert): send that first.
    if (s.output_pending()) {
      auto sent = co_await s.flush();
      if (!sent) co_return fail(std::move(sent).error());
    }
    if (code == SSL_ERROR_NONE) co_return static_cast<std::size_t>(result);
    if (code == SSL_ERROR_ZERO_RETURN) co_return std::size_t{0};
    auto got = co_await s.fill();
    if (!got) co_return fail(std::move(got).error());
  }
}

asio::awaitable<Status> TlsStream::write_all(std::span<const char> data) {
  State& s = *state_;
  while (!data.empty()) {
    ERR_clear_error();
    const int result = SSL_write(s.ssl.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
    if (result <= 0) co_return fail("tls write: " + s.failure(result));
    data = data.subspan(static_cast<std::size_t>(result));
    auto sent = co_await s.flush();
    if (!sent) co_return sent;
  }
  co_return Status{};
}

asio::awaitable<Status> TlsStream::shutdown_write() {
  State& s = *state_;
  ERR_clear_error();
  // Once: this only queues close_notify. A second call would wait for the server's.
  const int result = SSL_shutdown(s.ssl.get());
  if (result < 0) co_return fail("tls shutdown: " + s.failure(result));
  auto sent = co_await s.flush();
  if (!sent) co_return sent;
  asio::error_code ec;
  s.socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return fail("tcp shutdown: " + ec.message());
  co_return Status{};
}

tcp::socket& TlsStream::socket() { return state_->socket; }

std::string TlsStream::group() const {
  const int nid = SSL_get_negotiated_group(state_->ssl.get());
  const char* name = nid > 0 ? SSL_group_to_name(state_->ssl.get(), nid) : nullptr;
  return name ? name : "";
}

}  // namespace zorvanel::tls
