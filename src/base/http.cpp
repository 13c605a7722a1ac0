#include "base/http.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/http_url.hpp"

namespace zorvanel::http {
namespace {

// ---- Small helpers ---------------------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// RFC 9110 token characters: what a header name or a method may hold.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Control characters (0x00 to 0x1F and 0x7F) other than tab: a header field may not hold
// them, and CR or LF would end the field early.
bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool curl_uses_openssl() {
  static const bool openssl = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL");
  }();
  return openssl;
}

// ---- RAII holders ----------------------------------------------------------------------

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// One reusable transfer: a multi handle (which keeps the idle connections) with its easy
// handle. A slot is used by one transfer at a time.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Slot() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

// One thread's share of a batch: a multi handle (which keeps the idle connections) and the
// easy handles of the transfers it runs at once.
struct Lane {
  CURLM* multi = nullptr;
  std::vector<CURL*> easies;  // made as needed
  Lane() : multi(curl_multi_init()) {}
  ~Lane() {
    for (CURL* e : easies) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
};

constexpr std::size_t kMaxIdleSlots = 32;
constexpr std::size_t kMaxIdleLanes = 8;
constexpr long kReceiveBufferBytes = 100 * 1024;

}  // namespace

// ---- AbortSignal -------------------------------------------------------------------------

struct AbortSignal::State {
  std::mutex mu;
  std::atomic<bool> aborted{false};
  std::vector<CURLM*> running;  // multi handles of the transfers watching this signal
};

AbortSignal::AbortSignal() : state_(std::make_shared<State>()) {}

void AbortSignal::abort() const {
  std::lock_guard lock(state_->mu);
  state_->aborted = true;
  for (CURLM* m : state_->running) curl_multi_wakeup(m);
}

bool AbortSignal::aborted() const { return state_->aborted.load(); }

// ---- Headers and errors ------------------------------------------------------------------

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto v = header("Content-Length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

HeadLine read_head_line(ResponseHead& head, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    head = ResponseHead{};
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      const auto sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      std::from_chars(code.data(), code.data() + code.size(), head.status);
      if (sp2 != std::string_view::npos) head.reason = std::string(trim_ows(rest.substr(sp2 + 1)));
    }
    return HeadLine::Status;
  }
  if (line.empty()) return HeadLine::End;
  if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
    // The value stays without blanks around it: a blank line adds nothing, nor a space.
    std::string& value = head.headers.back().value;
    const std::string_view more = trim_ows(line);
    if (!more.empty() && !value.empty()) value += ' ';
    value += more;
    return HeadLine::Continuation;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return HeadLine::Skipped;
  head.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return HeadLine::Field;
}

std::string Error::display() const {
  const std::string where = "url (" + url + ")";
  switch (kind) {
    case ErrorKind::InvalidRequest: return "request refused before sending for " + where + ": " + detail;
    case ErrorKind::Status: {
      const char* cls = status >= 500 ? "server error" : status >= 400 ? "client error" : "status";
      std::string code = std::to_string(status);
      if (!detail.empty()) code += " " + detail;
      return "HTTP status " + std::string(cls) + " (" + code + ") for " + where;
    }
    case ErrorKind::RedirectRefused: return "redirect not followed for " + where + ": " + detail;
    case ErrorKind::Aborted: {
      std::string t = phase == Phase::Body ? "request aborted while reading the body of " + where
                                           : "request aborted before the response of " + where;
      if (!detail.empty() && detail != "aborted") t += ": " + detail;
      return t;
    }
    default: break;
  }
  if (phase == Phase::Body) return "error reading the response body of " + where + ": " + detail;
  return "error sending request for " + where + ": " + detail;
}

Error status_error(const ResponseHead& head) {
  Error e;
  e.kind = ErrorKind::Status;
  e.phase = Phase::BeforeHead;
  e.status = head.status;
  e.detail = display_text(head.reason);  // the server's text, in an error line of ours
  e.url = head.url;
  return e;
}

std::optional<Error> error_for_status(const ResponseHead& head) {
  if (head.status >= 400 && head.status <= 599) return status_error(head);
  return std::nullopt;
}

// ---- TLS groups --------------------------------------------------------------------------

const std::string& preferred_tls_groups() {
  static const std::string groups = [] {
    if (!curl_uses_openssl()) return std::string();
    const std::string wanted = "X25519MLKEM768:X25519:secp256r1:secp384r1";
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
      ERR_clear_error();
      return std::string();
    }
    const bool known = SSL_CTX_set1_groups_list(ctx, wanted.c_str()) == 1;
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return known ? wanted : std::string();
  }();
  return groups;
}

// ---- Client ------------------------------------------------------------------------------

struct Client::Impl {
  ClientConfig config;
  std::vector<X509Ptr> extra_cas;  // added to the roots below
  std::string tls_groups;

  // The trusted roots of every connection (OpenSSL only): the built-in set or the system's
  // bundle and folder as libcurl names them, and the extra CAs, taken on the first
  // connection from the stores shared by the process' clients (read once for each set of
  // roots). Null when the roots could not be read.
  std::once_flag trust_once;
  X509StorePtr trust;
  X509_STORE* trust_store();

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex pool_mu;
  std::vector<std::unique_ptr<Slot>> idle;
  std::vector<std::unique_ptr<Lane>> idle_lanes;  // a batch's, with their connections

  ~Impl() {
    idle.clear();
    idle_lanes.clear();
    if (share) curl_share_cleanup(share);
  }

  // The last idle one of `pool`, or nothing.
  template <class T>
  std::unique_ptr<T> take_idle(std::vector<std::unique_ptr<T>>& pool) {
    std::lock_guard lock(pool_mu);
    if (pool.empty()) return nullptr;
    auto taken = std::move(pool.back());
    pool.pop_back();
    return taken;
  }

  std::unique_ptr<Slot> acquire() {
    if (auto slot = take_idle(idle)) return slot;
    auto slot = std::make_unique<Slot>();
    if (!slot->multi || !slot->easy) return nullptr;
    return slot;
  }

  void release(std::unique_ptr<Slot> slot) {
    curl_easy_reset(slot->easy);
    std::lock_guard lock(pool_mu);
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(slot));
  }

  std::unique_ptr<Lane> acquire_lane() {
    if (auto lane = take_idle(idle_lanes)) return lane;
    auto lane = std::make_unique<Lane>();
    if (!lane->multi) return nullptr;
    return lane;
  }

  void release_lane(std::unique_ptr<Lane> lane) {
    std::lock_guard lock(pool_mu);
    if (idle_lanes.size() < kMaxIdleLanes) idle_lanes.push_back(std::move(lane));
  }

  Result<ResponseHead, Error> run(const Request& request, const StreamHandlers& handlers, const AbortSignal* abort);
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Client::Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Client::Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
}

// The roots libcurl would load for a connection: its bundle file and its folder (looked up
// by subject hash as a chain needs them), verified as libcurl does (the trusted roots first,
// no partial chains); nothing when the bundle cannot be read.
X509StorePtr system_trust_store() {
  X509StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->cainfo && X509_STORE_load_file(store.get(), info->cainfo) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  if (info && info->capath && X509_STORE_load_path(store.get(), info->capath) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST);
  return store;
}

Result<std::vector<X509Ptr>> read_pem_certificates(const std::string& pem);

// The set compiled into the executable, verified the same way; nothing when it cannot be read.
X509StorePtr builtin_trust_store() {
  auto roots = read_pem_certificates(std::string(tls::builtin_roots_pem()));
  X509StorePtr store(X509_STORE_new());
  if (!roots || !store) return nullptr;
  for (const X509Ptr& cert : *roots) X509_STORE_add_cert(store.get(), cert.get());
  ERR_clear_error();  // a root listed twice is not a failure
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST);
  return store;
}

// Every new connection's TLS context takes the client's one store (shared, counted by
// OpenSSL) in place of the one libcurl would have read from disk.
CURLcode use_client_trust(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = static_cast<Client::Impl*>(user)->trust_store();
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

Result<std::vector<X509Ptr>> read_pem_certificates(const std::string& pem) {
  std::vector<X509Ptr> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail("cannot read the extra CA: out of memory");
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(x);
  BIO_free(bio);
  ERR_clear_error();  // the end of the input reads as an error
  if (certs.empty()) return fail("the extra CA holds no PEM certificate");
  return certs;
}

// Everything one transfer needs inside libcurl's callbacks.
struct Transfer {
  const StreamHandlers* handlers = nullptr;
  CURL* easy = nullptr;
  ResponseHead head;
  bool head_final = false;
  bool stopped_by_callback = false;
  bool head_refused = false;     // on_head said no
  std::string callback_failure;  // an exception's text from a handler
  // The redirect rule: the request's URL, and whether it may leave that URL's origin.
  std::string request_url;
  bool may_leave_origin = true;
  std::string redirect_refusal;  // why a redirect was not followed

  bool deliver_head() {
    head_final = true;
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    head.url = url ? display_url(url) : std::string();
    if (!handlers->on_head) return true;
    if (call([&] { return handlers->on_head(head); })) return true;
    head_refused = true;
    return false;
  }

  template <class F>
  bool call(F&& f) {
    try {
      if (f()) return true;
    } catch (const std::exception& e) {
      callback_failure = e.what();
    } catch (...) {
      callback_failure = "unknown exception";
    }
    stopped_by_callback = true;
    return false;
  }
};

bool is_redirect_to_follow(const ResponseHead& head) {
  return head.status >= 300 && head.status < 400 && head.header("Location").has_value();
}

// Why the redirect of `t`'s current head may not be followed, or empty when it may: only
// to https, and to another origin only when the request carries nothing of its own.
std::string redirect_refusal(const Transfer& t) {
  char* current = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  const std::string_view location = *t.head.header("Location");
  const std::optional<std::string> target = resolve_url(current ? current : t.request_url, location);
  if (!target) return "redirect to an unreadable location \"" + display_text(location) + "\"";
  const std::optional<UrlAuthority> to = url_authority(*target);
  if (!to || to->scheme != "https") return "redirect to " + display_url(*target) + " refused: not https";
  if (!t.may_leave_origin && !same_origin(*target, t.request_url)) {
    return "redirect to " + display_url(*target) + " refused: another origin";
  }
  return {};
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t->head_final) return len;  // trailer fields after a chunked body
  if (read_head_line(t->head, std::string_view(data, len)) != HeadLine::End) return len;
  // End of one head. Interim answers and redirects that libcurl follows are not final.
  if (t->head.status >= 100 && t->head.status < 200) return len;
  if (is_redirect_to_follow(t->head)) {
    t->redirect_refusal = redirect_refusal(*t);
    return t->redirect_refusal.empty() ? len : 0;
  }
  return t->deliver_head() ? len : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (!t->head_final && !t->deliver_head()) return 0;
  if (!t->handlers->on_chunk || len == 0) return len;
  return t->call([&] { return t->handlers->on_chunk(std::string_view(data, len)); }) ? len : 0;
}

ErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorKind::TooManyRedirects;
    default: return ErrorKind::Transport;
  }
}

Error refused(const std::string& url, std::string detail) {
  Error e;
  e.kind = ErrorKind::InvalidRequest;
  e.phase = Phase::BeforeSending;
  e.detail = std::move(detail);
  e.url = display_url(url);
  return e;
}

// Checks what libcurl would otherwise send as given; the text says what is wrong.
std::string check_request(const Request& r) {
  if (!is_token(r.method)) return "the method is not a valid token";
  if (!is_absolute_http_url(r.url)) return "the URL must be an absolute http or https URL";
  for (const Header& h : r.headers) {
    if (has_control_character(h.name) || has_control_character(h.value)) {
      return "header \"" + display_text(h.name) + "\" holds a control character";
    }
    if (!is_token(h.name)) return "header name \"" + display_text(h.name) + "\" is not a valid token";
  }
  return {};
}

}  // namespace

namespace {

// The trust stores made so far, by their roots and extra CAs: every client with the same
// ones shares one store for the life of the process (reading the system's bundle costs
// tens of milliseconds, and every context makes a client per role). OpenSSL counts the
// store's users and locks it itself. At most kKeptStores are kept, the oldest dropped
// first (its clients keep their own reference); a store that could not be made is not
// kept, so the next client reads the roots again.
constexpr std::size_t kKeptStores = 8;

struct KeptStore {
  tls::TrustedRoots roots;
  std::string extra_ca_pem;
  X509StorePtr store;
};

X509StorePtr shared_trust_store(const ClientConfig& config, const std::vector<X509Ptr>& extra_cas) {
  static std::mutex mu;
  static std::vector<KeptStore> kept;
  std::lock_guard lock(mu);
  for (const KeptStore& k : kept) {
    if (k.roots == config.roots && k.extra_ca_pem == config.extra_ca_pem && X509_STORE_up_ref(k.store.get()) == 1) {
      return X509StorePtr(k.store.get());
    }
  }
  X509StorePtr store = config.roots == tls::TrustedRoots::BuiltIn ? builtin_trust_store() : system_trust_store();
  if (!store) return nullptr;
  for (const X509Ptr& cert : extra_cas) X509_STORE_add_cert(store.get(), cert.get());
  ERR_clear_error();  // a certificate already in the store is not a failure
  if (X509_STORE_up_ref(store.get()) != 1) return store;
  if (kept.size() == kKeptStores) kept.erase(kept.begin());
  kept.push_back(KeptStore{config.roots, config.extra_ca_pem, X509StorePtr(store.get())});
  return store;
}

}  // namespace

X509_STORE* Client::Impl::trust_store() {
  std::call_once(trust_once, [this] { trust = shared_trust_store(config, extra_cas); });
  return trust.get();
}

Result<Client> Client::create(ClientConfig config) {
  curl_global_once();
  auto impl = std::make_shared<Impl>();
  if (config.roots == tls::TrustedRoots::BuiltIn && !curl_uses_openssl())
    return fail("the built-in roots need libcurl built with OpenSSL");
  if (!config.extra_ca_pem.empty()) {
    if (!curl_uses_openssl()) return fail("an extra CA needs libcurl built with OpenSSL");
    impl->extra_cas = TRY(read_pem_certificates(config.extra_ca_pem));
  }
  impl->tls_groups = preferred_tls_groups();
  impl->share = curl_share_init();
  if (!impl->share) return fail("cannot set up the HTTP client: out of memory");
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  impl->config = std::move(config);
  // A first slot proves that libcurl can make handles at all.
  auto slot = impl->acquire();
  if (!slot) return fail("cannot set up the HTTP client: libcurl handles unavailable");
  impl->release(std::move(slot));
  return Client(std::move(impl));
}

const ClientConfig& Client::config() const { return impl_->config; }

Result<Response, Error> Client::send(const Request& request, const AbortSignal* abort) const {
  Response response;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    static_cast<ResponseHead&>(response) = head;
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  TRY(impl_->run(request, handlers, abort));
  return response;
}

Result<ResponseHead, Error> Client::stream(const Request& request, const StreamHandlers& handlers,
                                           const AbortSignal* abort) const {
  return impl_->run(request, handlers, abort);
}

namespace {

// The header lines of a request: no 100-continue round trip, no form type that libcurl
// would add to a body, then the caller's in order. Nothing when memory runs out.
std::optional<Slist> header_list(const Request& request, bool has_body) {
  Slist headers;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool ok = add("Expect:");
  if (has_body && !find_header(request.headers, "Content-Type")) ok = ok && add("Content-Type:");
  for (const Header& h : request.headers) ok = ok && add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  if (!ok) return std::nullopt;
  return headers;
}

// The client's settings on a transfer: protocols, redirects, time-outs, user agent,
// content decoding and TLS.
void apply_client_settings(const Client::Impl& impl, CURL* e, char* errbuf) {
  const ClientConfig& config = impl.config;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, config.max_redirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, impl.share);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Bodies arrive in pieces of up to 100 KiB (libcurl's default is 16), as the curl
  // command line reads them: fewer calls and writes per megabyte.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  if (config.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout->count()));
  if (!config.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (config.decode_content) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
  if (!impl.tls_groups.empty()) curl_easy_setopt(e, CURLOPT_SSL_EC_CURVES, impl.tls_groups.c_str());
  if (curl_uses_openssl()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, use_client_trust);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<Client::Impl*>(&impl));
  }
}

// The request itself on a transfer: URL, headers, method and body, and the callbacks
// that hand the answer to `t`.
void apply_request(CURL* e, const Request& request, bool has_body, curl_slist* headers, Transfer& t) {
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (has_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
}

// Whether the request sends a body (a POST always does, an empty one included).
bool has_request_body(const Request& request) { return !request.body.empty() || request.method == "POST"; }

// A transfer made ready on `e`: the client's settings, the request, and `t` told what it
// hands the answer to and which redirects it may follow.
void set_up_transfer(const Client::Impl& impl, CURL* e, const Request& request, const StreamHandlers& handlers,
                     curl_slist* headers, Transfer& t, char* errbuf) {
  const bool has_body = has_request_body(request);
  t.handlers = &handlers;
  t.easy = e;
  t.request_url = request.url;
  t.may_leave_origin = (request.method == "GET" || request.method == "HEAD") && request.headers.empty() && !has_body;
  apply_client_settings(impl, e, errbuf);
  apply_request(e, request, has_body, headers, t);
}

struct Performed {
  CURLcode rc = CURLE_OK;
  bool aborted = false;  // by the AbortSignal
};

// Runs the transfer on this thread until it ends; an abort wakes the wait at once.
Performed perform(Slot& slot, const AbortSignal* abort, char* errbuf) {
  CURLM* m = slot.multi;
  CURL* e = slot.easy;
  curl_multi_add_handle(m, e);
  Performed out;
  std::shared_ptr<AbortSignal::State> watch = abort ? abort->state() : nullptr;
  if (watch) {
    std::lock_guard lock(watch->mu);
    watch->running.push_back(m);
  }
  for (;;) {
    if (watch && watch->aborted) {
      out.aborted = true;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      out.rc = CURLE_OUT_OF_MEMORY;
      std::snprintf(errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) out.rc = msg->data.result;
      }
      break;
    }
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  if (watch) {
    std::lock_guard lock(watch->mu);
    std::erase(watch->running, m);
  }
  curl_multi_remove_handle(m, e);  // a transfer cut short closes its connection
  return out;
}

// The error of a transfer that did not end well: where it stopped, and why.
Error transfer_error(const Request& request, const Transfer& t, const Performed& done, const char* errbuf) {
  Error err;
  err.url = display_url(t.head_final ? t.head.url : request.url);
  err.phase = t.head_final && !t.head_refused ? Phase::Body : Phase::BeforeHead;
  if (!t.redirect_refusal.empty()) {
    err.kind = ErrorKind::RedirectRefused;
    err.detail = t.redirect_refusal;
  } else if (done.aborted || t.stopped_by_callback) {
    err.kind = ErrorKind::Aborted;
    err.detail = t.callback_failure.empty() ? "aborted" : "callback failed: " + t.callback_failure;
  } else {
    err.kind = kind_of(done.rc);
    err.detail = errbuf[0] ? std::string(trim_ows(errbuf)) : curl_easy_strerror(done.rc);
  }
  return err;
}

}  // namespace

Result<ResponseHead, Error> Client::Impl::run(const Request& request, const StreamHandlers& handlers,
                                              const AbortSignal* abort) {
  if (std::string why = check_request(request); !why.empty()) return fail(refused(request.url, why));
  auto slot = acquire();
  if (!slot) return fail(refused(request.url, "libcurl handles unavailable"));
  std::optional<Slist> headers = header_list(request, has_request_body(request));
  if (!headers) {
    release(std::move(slot));
    return fail(refused(request.url, "out of memory"));
  }

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_up_transfer(*this, slot->easy, request, handlers, headers->get(), t, errbuf);
  const Performed done = perform(*slot, abort, errbuf);
  release(std::move(slot));

  if (!done.aborted && !t.stopped_by_callback && done.rc == CURLE_OK) return std::move(t.head);
  return fail(transfer_error(request, t, done, errbuf));
}

// ---- Batches -------------------------------------------------------------------------------

namespace {

// What the threads of one batch share: the next request to start, and the caller's calls.
struct Batch {
  std::size_t count = 0;
  const std::function<BatchTransfer(std::size_t)>* next = nullptr;
  const std::function<void(std::size_t, Result<ResponseHead, Error>)>* done = nullptr;
  std::shared_ptr<AbortSignal::State> watch;
  std::mutex mu;
  std::size_t taken = 0;  // requests handed to a thread (started or refused)

  bool aborted() const { return watch && watch->aborted; }

  // The next request and its index, or nothing when none is left or the batch was aborted.
  std::optional<std::pair<std::size_t, BatchTransfer>> take() {
    std::lock_guard lock(mu);
    if (taken == count || aborted()) return std::nullopt;
    const std::size_t i = taken++;
    return std::pair<std::size_t, BatchTransfer>(i, (*next)(i));
  }

  // Every request no thread took: it never started.
  std::size_t untaken_from() {
    std::lock_guard lock(mu);
    const std::size_t first = taken;
    taken = count;
    return first;
  }
};

// One transfer of a lane while it runs.
struct Running {
  std::size_t index = 0;
  BatchTransfer item;
  Transfer t;
  Slist headers;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

Error aborted_before_sending(const std::string& url) {
  Error e;
  e.kind = ErrorKind::Aborted;
  e.phase = Phase::BeforeSending;
  e.detail = "aborted";
  e.url = display_url(url);
  return e;
}

// One thread of a batch: up to `per_thread` transfers on the lane's multi handle at once,
// each followed by the next request as soon as it ends, until no request is left.
class LaneRun {
 public:
  LaneRun(const Client::Impl& impl, Lane& lane, Batch& batch, std::size_t per_thread)
      : impl_(impl),
        lane_(lane),
        batch_(batch),
        per_thread_(per_thread),
        m_(lane.multi),
        spare_(lane.easies.begin(), lane.easies.end()) {}

  void run() {
    if (batch_.watch) {
      std::lock_guard lock(batch_.watch->mu);
      batch_.watch->running.push_back(m_);
    }
    fill();
    while (!running_.empty()) {
      if (!turn()) break;
    }
    if (batch_.watch) {
      std::lock_guard lock(batch_.watch->mu);
      std::erase(batch_.watch->running, m_);
    }
  }

 private:
  // Starts requests until `per_thread` run or none is left.
  void fill() {
    while (running_.size() < per_thread_) {
      auto taken = batch_.take();
      if (!taken) return;
      start(taken->first, std::move(taken->second));
    }
  }

  // Adds one request to the multi handle; one refused before sending is answered at once.
  void start(std::size_t index, BatchTransfer item) {
    auto r = std::make_unique<Running>();
    r->index = index;
    r->item = std::move(item);
    const Request& request = r->item.request;
    if (std::string why = check_request(request); !why.empty()) {
      (*batch_.done)(index, fail(refused(request.url, why)));
      return;
    }
    std::optional<Slist> headers = header_list(request, has_request_body(request));
    if (!headers) {
      (*batch_.done)(index, fail(refused(request.url, "out of memory")));
      return;
    }
    if (spare_.empty()) {
      CURL* e = curl_easy_init();
      if (!e) {
        (*batch_.done)(index, fail(refused(request.url, "libcurl handles unavailable")));
        return;
      }
      lane_.easies.push_back(e);
      spare_.push_back(e);
    }
    r->easy = spare_.back();
    spare_.pop_back();
    r->headers = std::move(*headers);
    set_up_transfer(impl_, r->easy, request, r->item.handlers, r->headers.get(), r->t, r->errbuf);
    curl_multi_add_handle(m_, r->easy);
    running_.push_back(std::move(r));
  }

  // Ends one transfer: its handle goes back to the spare ones, its outcome to the caller.
  void finish(std::size_t at, const Performed& done) {
    std::unique_ptr<Running> r = std::move(running_[at]);
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(at));
    curl_multi_remove_handle(m_, r->easy);  // a transfer cut short closes its connection
    // The error names the URL that answered, from the head: it is made before the head moves.
    std::optional<Error> failed;
    if (done.aborted || r->t.stopped_by_callback || done.rc != CURLE_OK) {
      failed = transfer_error(r->item.request, r->t, done, r->errbuf);
    }
    Result<ResponseHead, Error> result = std::move(r->t.head);
    if (failed) result = fail(std::move(*failed));
    curl_easy_reset(r->easy);
    spare_.push_back(r->easy);
    (*batch_.done)(r->index, std::move(result));
  }

  // One turn of the multi handle; false once the lane is over (aborted or broken).
  bool turn() {
    if (batch_.aborted()) {
      while (!running_.empty()) finish(running_.size() - 1, Performed{CURLE_OK, true});
      return false;
    }
    int still = 0;
    const CURLMcode mc = curl_multi_perform(m_, &still);
    if (mc != CURLM_OK) {
      // The multi handle itself broke: every transfer of the lane fails with its text.
      while (!running_.empty()) {
        Running& r = *running_.back();
        std::snprintf(r.errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
        finish(running_.size() - 1, Performed{CURLE_OUT_OF_MEMORY, false});
      }
      return false;
    }
    bool ended = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      for (std::size_t i = 0; i < running_.size(); ++i) {
        if (running_[i]->easy != easy) continue;
        finish(i, Performed{rc, false});
        ended = true;
        break;
      }
    }
    if (ended) {
      fill();
      return true;  // the new transfers start before the next wait
    }
    if (!running_.empty()) curl_multi_poll(m_, nullptr, 0, 1000, nullptr);
    return true;
  }

  const Client::Impl& impl_;
  Lane& lane_;
  Batch& batch_;
  std::size_t per_thread_;
  CURLM* m_;
  std::vector<CURL*> spare_;
  std::vector<std::unique_ptr<Running>> running_;
};

}  // namespace

void Client::stream_batch(std::size_t count, BatchLimits limits, const std::function<BatchTransfer(std::size_t)>& next,
                          const std::function<void(std::size_t, Result<ResponseHead, Error>)>& done,
                          const AbortSignal* abort) const {
  if (count == 0) return;
  Batch batch;
  batch.count = count;
  batch.next = &next;
  batch.done = &done;
  batch.watch = abort ? abort->state() : nullptr;
  const std::size_t per_thread = std::max<std::size_t>(limits.per_thread, 1);
  // No more threads than the requests need.
  const std::size_t threads =
      std::clamp<std::size_t>((count + per_thread - 1) / per_thread, 1, std::max<std::size_t>(limits.threads, 1));

  Impl& impl = *impl_;
  auto drive = [&impl, &batch, per_thread] {
    std::unique_ptr<Lane> lane = impl.acquire_lane();
    if (!lane) return;  // another thread, or the end of the batch, answers its requests
    LaneRun(impl, *lane, batch, per_thread).run();
    impl.release_lane(std::move(lane));
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(drive);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer threads run the batch
    }
  }
  drive();
  for (std::thread& t : helpers) t.join();
  // What no thread started: the batch was aborted, or no lane could be made.
  const bool stopped = batch.aborted();
  for (std::size_t i = batch.untaken_from(); i < count; ++i) {
    BatchTransfer item = next(i);
    done(i, fail(stopped ? aborted_before_sending(item.request.url)
                         : refused(item.request.url, "libcurl handles unavailable")));
  }
}

}  // namespace zorvanel::http
