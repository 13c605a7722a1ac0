#include "base/tls_client.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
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
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// An address in its plain written form only: Windows' parser also takes "[::1]", a port
// after the address and shortened IPv4 forms ("127.1"), which Linux's refuses.
bool plain_address_text(const asio::ip::address& address, std::string_view text) {
  if (address.is_v4()) return address.to_string() == text;
  return text.find_first_of("[]") == std::string_view::npos;
}

}  // namespace

// ---- Settings ----------------------------------------------------------------------------

struct ClientSettings::Impl {
  Impl() : context(asio::ssl::context::tls_client) {}
  mutable asio::ssl::context context;  // only read after create(); SSL_new takes it non-const
  std::string groups;
};

Result<ClientSettings> ClientSettings::create(std::string_view extra_ca_pem, TrustedRoots roots) {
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
  if (roots == TrustedRoots::System) {
    impl->context.set_default_verify_paths(ec);
    if (ec) return fail("tls settings: system roots: " + ec.message());
  } else {
    const std::string_view pem = builtin_roots_pem();
    impl->context.add_certificate_authority(asio::buffer(pem.data(), pem.size()), ec);
    if (ec) return fail("tls settings: built-in roots: " + ec.message());
  }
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

std::size_t ClientSettings::root_count() const {
  X509_STORE* store = SSL_CTX_get_cert_store(impl_->context.native_handle());
  STACK_OF(X509_OBJECT)* objects = store ? X509_STORE_get0_objects(store) : nullptr;
  std::size_t count = 0;
  for (int i = 0; objects && i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  return count;
}

// ---- Server name -------------------------------------------------------------------------

Result<ServerName> ServerName::parse(std::string_view text) {
  asio::error_code ec;
  const auto address = asio::ip::make_address(std::string(text), ec);
  if (!ec && plain_address_text(address, text)) return ServerName(address.to_string(), true);
  if (valid_dns_name(text)) {
    std::string name(text);
    if (name.back() == '.') name.pop_back();
    return ServerName(std::move(name), false);
  }
  return fail("invalid server name \"" + std::string(text) + "\"");
}

// ---- Stream ------------------------------------------------------------------------------
//
// OpenSSL reads and writes the socket through a BIO of the stream's own, which moves the
// bytes between the socket and OpenSSL's own buffers:
//   - a read of the socket goes straight into OpenSSL's record buffer, as far as the
//     record it is reading reaches (and the next record's header); what the socket has
//     beyond that comes in the same read, into `input`, and is handed over from there, as
//     is what fill() reads while it waits for the socket. OpenSSL reads ahead, and the BIO
//     never hands it more than that: what OpenSSL holds past a record it moves to the front
//     of its buffer, record by record;
//   - a record goes from OpenSSL's buffer straight to the socket, together with those
//     kept before it, in one write. Records are kept (copied) only while a writer
//     gathers a run of them (write() with `more_follows`) or the socket is full, and
//     flush() sends them; while any are kept or on their way, later records go behind
//     them, so the records of both directions reach the socket whole and in order.
// A write never makes OpenSSL wait: a read that must answer (an alert) never meets a
// record half written.
//
// The socket is non-blocking: reads and writes are tried at once and go through the
// reactor only when the socket is not ready, so a piece that can move moves without
// a detour through the run time's queue.

namespace {

// The stream's BIO, on its State: reads take from the socket (or `input`) and answer
// "try again" when there is nothing, "end" once the TCP stream has ended; writes go to
// the socket, or are kept.
int stream_bio_write(BIO* bio, const char* data, int size);
int stream_bio_read(BIO* bio, char* out, int size);
long stream_bio_ctrl(BIO* bio, int cmd, long num, void* ptr);

const BIO_METHOD* stream_bio_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorvanel tls stream");
    if (m) {
      BIO_meth_set_write(m, stream_bio_write);
      BIO_meth_set_read(m, stream_bio_read);
      BIO_meth_set_ctrl(m, stream_bio_ctrl);
    }
    return m;
  }();
  return method;
}

bool not_ready(const asio::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

// Where the records of the incoming stream begin and end, followed through the bytes
// handed to OpenSSL: each record is a 5-byte header, whose last two bytes give the length
// of the body that follows.
class RecordBounds {
 public:
  static constexpr std::size_t kHeader = 5;

  // How many of the `n` bytes at `p`, the next of the stream, OpenSSL may have: the rest
  // of the record it is reading and the next record's header.
  std::size_t allowance(const char* p, std::size_t n) const {
    if (body_left_ > 0) return std::min(n, body_left_ + kHeader);
    const std::size_t header_rest = kHeader - header_seen_;
    if (n < header_rest) return n;
    unsigned char header[kHeader];
    std::memcpy(header, header_, header_seen_);
    std::memcpy(header + header_seen_, p, header_rest);
    return std::min(n, header_rest + body_length(header) + kHeader);
  }

  // Follows the `n` bytes at `p`, handed over.
  void pass(const char* p, std::size_t n) {
    while (n > 0) {
      const std::size_t take = std::min(n, body_left_ > 0 ? body_left_ : kHeader - header_seen_);
      if (body_left_ > 0) {
        body_left_ -= take;
      } else {
        std::memcpy(header_ + header_seen_, p, take);
        header_seen_ += take;
        if (header_seen_ == kHeader) {
          body_left_ = body_length(header_);
          header_seen_ = 0;
        }
      }
      p += take;
      n -= take;
    }
  }

 private:
  static std::size_t body_length(const unsigned char* header) { return (std::size_t{header[3]} << 8) | header[4]; }

  unsigned char header_[kHeader] = {};
  std::size_t header_seen_ = 0;  // bytes of the header being read
  std::size_t body_left_ = 0;    // bytes of the body still to come, once its header is whole
};

// At most this much of a read goes straight into OpenSSL's buffer, which holds one record
// (16 KiB and its overhead): the room `input` keeps in front of what it reads.
constexpr std::size_t kDirectRead = 32 * 1024;
// What one read of the socket takes in all: several records that have come at once.
constexpr std::size_t kInputSize = kDirectRead + 64 * 1024;

}  // namespace

struct TlsStream::State {
  explicit State(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  std::unique_ptr<SSL, SslFree> ssl;
  // Bytes read from the socket past what OpenSSL took, OpenSSL's next from
  // `input_begin` on; `input_end` marks their end. The first kDirectRead bytes are room
  // for what a read brought into OpenSSL's buffer past its allowance.
  std::vector<char> input = std::vector<char>(kInputSize);
  std::size_t input_begin = 0;
  std::size_t input_end = 0;
  RecordBounds bounds;
  // The TCP stream has ended; a socket read failed (OpenSSL only hears that it did).
  bool input_eof = false;
  asio::error_code read_error;
  // Records not taken by the socket yet, and those flush() is sending (`sending_now`).
  std::vector<char> pending;
  std::vector<char> sending;
  bool sending_now = false;
  // The writer gathers a run of records: they are kept for the one that ends it.
  bool gathering = false;
  // A failed socket write; the stream writes nothing more, and flush() reports it.
  asio::error_code write_error;
  AsyncMutex write_lock;

  bool output_pending() const { return !pending.empty() || write_error; }

  // From the BIO: a record for the socket, sent at once with those kept before it, as
  // far as the socket takes them; the rest is kept.
  void write_out(const char* data, std::size_t size) {
    if (write_error) return;
    if (gathering || sending_now) {
      pending.insert(pending.end(), data, data + size);
      return;
    }
    const std::array<asio::const_buffer, 2> records{asio::buffer(pending), asio::buffer(data, size)};
    asio::error_code ec;
    std::size_t sent = socket.write_some(records, ec);
    if (not_ready(ec)) {
      sent = 0;
    } else if (ec) {
      write_error = ec;
      return;
    }
    if (sent < pending.size()) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sent));
      pending.insert(pending.end(), data, data + size);
    } else {
      const std::size_t from = sent - pending.size();
      pending.clear();
      pending.insert(pending.end(), data + from, data + size);
    }
  }

  // From the BIO: up to `size` bytes for OpenSSL's buffer at `out`, within the allowance;
  // 0 at the end of the TCP stream (OpenSSL then reports a missing close_notify as an
  // unexpected end), -1 when there is nothing yet or the socket failed.
  int read_in(BIO* bio, char* out, std::size_t size) {
    if (input_begin < input_end) {
      const char* from = input.data() + input_begin;
      const std::size_t n = bounds.allowance(from, std::min(size, input_end - input_begin));
      std::memcpy(out, from, n);
      input_begin += n;
      bounds.pass(out, n);
      return static_cast<int>(n);
    }
    if (input_eof) return 0;
    if (read_error) return -1;
    size = std::min(size, kDirectRead);
    const std::array<asio::mutable_buffer, 2> into{asio::buffer(out, size),
                                                   asio::buffer(input.data() + kDirectRead, kInputSize - kDirectRead)};
    asio::error_code ec;
    const std::size_t got = socket.read_some(into, ec);
    if (not_ready(ec)) {
      BIO_set_retry_read(bio);
      return -1;
    }
    if (ec == asio::error::eof) {
      input_eof = true;
      return 0;
    }
    if (ec) {
      read_error = ec;
      return -1;
    }
    const std::size_t direct = std::min(got, size);
    const std::size_t taken = bounds.allowance(out, direct);
    // What came into OpenSSL's buffer past the allowance goes in front of the rest.
    input_begin = kDirectRead - (direct - taken);
    input_end = kDirectRead + (got - direct);
    std::memcpy(input.data() + input_begin, out + taken, direct - taken);
    bounds.pass(out, taken);
    return static_cast<int>(taken);
  }

  Status written() const {
    if (write_error) return fail("tcp write: " + write_error.message());
    return Status{};
  }

  asio::awaitable<Status> flush() {
    if (pending.empty()) co_return written();
    AsyncMutex::Guard guard;
    try {
      guard = co_await write_lock.lock();
    } catch (const std::system_error& e) {
      co_return fail("tcp write: " + e.code().message());
    }
    while (!pending.empty() && !write_error) {
      // What OpenSSL adds while these are on their way goes to `pending`, sent next.
      std::swap(pending, sending);
      sending_now = true;
      asio::error_code ec;
      std::size_t sent = socket.write_some(asio::buffer(sending), ec);
      if (not_ready(ec)) {
        ec = {};
        sent = 0;
      }
      if (!ec && sent < sending.size()) {
        co_await asio::async_write(socket, asio::buffer(sending.data() + sent, sending.size() - sent),
                                   asio::redirect_error(asio::use_awaitable, ec));
      }
      sending.clear();
      sending_now = false;
      if (ec) write_error = ec;
    }
    co_return written();
  }

  // Waits for the socket's next bytes once OpenSSL has found none: they come into
  // `input`, for OpenSSL to take from there. The end of the TCP stream is kept as such.
  asio::awaitable<Status> fill() {
    if (input_begin < input_end || input_eof) co_return Status{};
    asio::error_code ec;
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(input.data() + kDirectRead, kInputSize - kDirectRead),
                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      input_eof = true;
      co_return Status{};
    }
    if (ec) co_return fail("tcp read: " + ec.message());
    input_begin = kDirectRead;
    input_end = kDirectRead + n;
    co_return Status{};
  }

  std::string failure(int result) const {
    if (read_error) return "tcp read: " + read_error.message();
    const int code = SSL_get_error(ssl.get(), result);
    std::string text = queued_error(code == SSL_ERROR_SSL ? "protocol error" : "unexpected end of the exchange");
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    return text;
  }
};

namespace {

int stream_bio_write(BIO* bio, const char* data, int size) {
  auto* s = static_cast<TlsStream::State*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  s->write_out(data, static_cast<std::size_t>(size));
  return size;
}

int stream_bio_read(BIO* bio, char* out, int size) {
  auto* s = static_cast<TlsStream::State*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  return s->read_in(bio, out, static_cast<std::size_t>(size));
}

long stream_bio_ctrl(BIO* bio, int cmd, long, void*) {
  auto* s = static_cast<TlsStream::State*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;  // flush() sends; OpenSSL only needs to hear that nothing failed
    case BIO_CTRL_EOF: return s->input_eof && s->input_begin == s->input_end ? 1 : 0;
    case BIO_CTRL_PENDING: return static_cast<long>(s->input_end - s->input_begin);
    case BIO_CTRL_WPENDING: return static_cast<long>(s->pending.size());
    default: return 0;
  }
}

}  // namespace

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

asio::awaitable<Result<TlsStream>> TlsStream::handshake(tcp::socket socket, const ClientSettings& settings,
                                                        const ServerName& name) {
  auto state = std::make_unique<State>(std::move(socket));
  asio::error_code ec;
  state->socket.non_blocking(true, ec);
  if (ec) co_return fail("tls handshake: " + ec.message());
  ERR_clear_error();
  state->ssl.reset(SSL_new(settings.impl()->context.native_handle()));
  const BIO_METHOD* method = stream_bio_method();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!state->ssl || !bio) {
    if (bio) BIO_free(bio);
    co_return fail("tls handshake: " + queued_error("out of memory"));
  }
  BIO_set_data(bio, state.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(state->ssl.get(), bio, bio);  // one reference for both directions
  SSL_set_connect_state(state->ssl.get());

  SSL* ssl = state->ssl.get();
  SSL_set_read_ahead(ssl, 1);  // the BIO bounds what a read brings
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
      co_return fail(s.read_error ? text : "tls read: " + text);
    }
    // Reading can make OpenSSL answer (a key update, an alert): what the socket did not
    // take goes first.
    if (s.output_pending()) {
      CO_AWAIT_TRY(s.flush());
    }
    if (code == SSL_ERROR_NONE) co_return static_cast<std::size_t>(result);
    if (code == SSL_ERROR_ZERO_RETURN) co_return std::size_t{0};
    CO_AWAIT_TRY(s.fill());
  }
}

Status TlsStream::write(std::span<const char> data, bool more_follows) {
  State& s = *state_;
  TRY(s.written());
  s.gathering = more_follows;
  while (!data.empty()) {
    ERR_clear_error();
    const int result =
        SSL_write(s.ssl.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
    if (result <= 0) {
      s.gathering = false;
      return fail("tls write: " + s.failure(result));
    }
    data = data.subspan(static_cast<std::size_t>(result));
  }
  s.gathering = false;
  return s.written();
}

bool TlsStream::output_pending() const { return state_->output_pending(); }

std::size_t TlsStream::ready_to_read() const {
  const int n = SSL_pending(state_->ssl.get());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

asio::awaitable<Status> TlsStream::flush() { return state_->flush(); }

asio::awaitable<Status> TlsStream::write_all(std::span<const char> data) {
  CO_TRY(write(data));
  auto sent = co_await state_->flush();
  co_return sent;
}

asio::awaitable<Status> TlsStream::shutdown_write() {
  State& s = *state_;
  ERR_clear_error();
  // Once: this only queues close_notify. A second call would wait for the server's.
  const int result = SSL_shutdown(s.ssl.get());
  if (result < 0) co_return fail("tls shutdown: " + s.failure(result));
  CO_AWAIT_TRY(s.flush());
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
