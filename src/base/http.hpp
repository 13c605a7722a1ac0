// The launcher's HTTP client over libcurl. One client per role (user agent, whole-request
// time-out, trusted roots); each client keeps its connections for reuse and is safe to use
// from many threads at once. Calls block the calling thread: tasks run them on the run
// time's blocking pool.
//
// Two ways to send:
//  - send(): the whole request; the answer's status, headers and body come back together.
//  - stream(): the answer's head is handed over as soon as it is final (after redirects),
//    then each piece of the body as it arrives, so a caller can refuse a status before it
//    creates any file, write a part file as the body streams, and stop at any moment,
//    from its callbacks or through an AbortSignal from another thread.
//
// Only http and https are spoken. Redirects (at most ten) are followed only to https URLs.
// Only a plain GET or HEAD (no headers of its own, no body) may follow one to another
// origin (scheme, host and port): any other request, every signed call among them (its
// signature covers the method, the path and the body), stays with its origin, so neither
// its headers nor its body reach a server it was not meant for. A redirect that is not
// followed fails the request (RedirectRefused). Answers are given as sent, with no
// content decoding unless the client asks for it. A header name or value
// holding a control character (CR, LF, NUL or any other but tab) is refused before anything
// is sent. Failures say in which phase they happened: refused before sending, before the
// answer's head, or while reading the body. Error texts name the URL without its query,
// which may carry tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/trusted_roots.hpp"
#include "result/result.hpp"

namespace zorvanel::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The first value of a header, its name compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct ClientConfig {
  std::string user_agent;                            // empty: no User-Agent header
  std::optional<std::chrono::milliseconds> timeout;  // whole request; nullopt: none
  std::chrono::milliseconds connect_timeout{30'000};
  // The roots servers' certificates must chain to: the system's store, or the built-in
  // set and nothing of the system's (handed to libcurl as PEM in memory).
  tls::TrustedRoots roots = tls::kPlatformRoots;
  // PEM certificates trusted besides those roots (tests only). The certificates must
  // chain to a root themselves: a leaf listed here does not make itself trusted.
  std::string extra_ca_pem;
  long max_redirects = 10;
  bool decode_content = false;  // ask for and undo gzip/deflate/br encodings
};

struct Request {
  std::string method = "GET";
  std::string url;  // absolute http or https URL
  Headers headers;  // sent in this order, after the client's own
  std::string body;
};

// The final answer's head: after redirects, never an interim 1xx answer.
struct ResponseHead {
  long status = 0;
  std::string reason;  // the status line's text, possibly empty
  Headers headers;     // in the order received
  std::string url;     // the URL that answered, after redirects
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
  // The announced Content-Length, when present and a plain decimal number.
  std::optional<std::uint64_t> content_length() const;
};

struct Response : ResponseHead {
  std::string body;
};

// How the client reads an answer's head, one line at a time as libcurl hands the lines
// over (each with its line end, which is dropped):
//  - "HTTP/..." is a status line and starts a new head (an interim answer's or a
//    redirect's head is replaced by the next one): the number its second word starts
//    with is the code (0 when none), the words after that the reason ("HTTP/1.1 200 OK");
//  - an empty line ends the head;
//  - after a field, a line starting with a space or a tab continues that field (obsolete
//    line folding): its text is joined to the field's value with one space;
//  - any other line "name: value" adds a field; a line without a colon is skipped.
// A field's value never starts or ends with a space or a tab, folded or not.
enum class HeadLine { Status, End, Continuation, Field, Skipped };
HeadLine read_head_line(ResponseHead& head, std::string_view line);

enum class ErrorKind {
  InvalidRequest,    // refused before sending (URL, scheme, header characters)
  Connect,           // name resolution or TCP connection failed
  Tls,               // TLS handshake or certificate check failed
  Timeout,           // the whole-request or the connect time-out ran out
  TooManyRedirects,  // more than the client's redirect limit
  RedirectRefused,   // a redirect to a URL that is not https, or leaving the origin
  Aborted,           // stopped by a callback or an AbortSignal
  Transport,         // any other failure of the exchange (reset, truncated body, ...)
  Status,            // made by status_error() for a status the caller refuses
};

enum class Phase {
  BeforeSending,  // nothing was sent
  BeforeHead,     // while connecting, sending or waiting for the final head
  Body,           // after the final head, while reading the body
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  Phase phase = Phase::BeforeHead;
  std::string detail;  // libcurl's description, or ours for refused requests
  std::string url;     // without query and fragment
  long status = 0;     // for ErrorKind::Status

  // One line for logs and pages, e.g. "error sending request for url (https://h/p):
  // Connection refused"; callers add their layer ("http: {}").
  std::string display() const;
};

// The error for a status the caller does not accept, e.g. "HTTP status client error
// (404 Not Found) for url (https://h/p)". Control characters of the reason are written as
// \xNN (display_text), so that the error stays one line.
Error status_error(const ResponseHead& head);

// The launcher's one rule for answers: a final status from 400 to 599 is refused with
// status_error(); any other status (2xx, a 3xx that was not followed, ...) goes on.
std::optional<Error> error_for_status(const ResponseHead& head);

// Stops a running transfer from any thread, at once (the transfer's wait is woken).
// Copies share one signal; abort() before the transfer starts makes it fail at once.
class AbortSignal {
 public:
  AbortSignal();
  void abort() const;
  bool aborted() const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct StreamHandlers {
  // Called once with the final head, before any body byte; false stops the transfer
  // (Aborted, phase BeforeHead: the caller refused the answer).
  std::function<bool(const ResponseHead&)> on_head;
  // Called for each piece of the body, in order; false stops the transfer (Aborted,
  // phase Body). Runs on the calling thread.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// One transfer of a batch (Client::stream_batch): the request and where its answer goes.
struct BatchTransfer {
  Request request;
  StreamHandlers handlers;
};

// How a batch runs: `threads` threads (the calling one among them), each driving up to
// `per_thread` transfers at once, so at most threads x per_thread transfers run at a time.
struct BatchLimits {
  std::size_t threads = 4;
  std::size_t per_thread = 4;
};

class Client {
 public:
  // Fails when libcurl or the TLS layer cannot be set up or the extra CA cannot be read.
  static Result<Client> create(ClientConfig config);

  // Copies share the connections and settings of one client.
  Client(const Client&) = default;
  Client& operator=(const Client&) = default;

  // The whole request. Any status is a success here; callers judge it.
  Result<Response, Error> send(const Request& request, const AbortSignal* abort = nullptr) const;

  // The request with its answer streamed to `handlers`. Returns the final head once the
  // body has ended.
  Result<ResponseHead, Error> stream(const Request& request, const StreamHandlers& handlers,
                                     const AbortSignal* abort = nullptr) const;

  // `count` requests, each streamed as stream() streams one, several at a time (see
  // BatchLimits): each thread waits for all of its transfers at once and starts the next
  // request as soon as one of them ends. Blocking: returns once every request has had its
  // done() call.
  //  - next(i) gives request i when its turn comes: i from 0 to count - 1 in order, one call
  //    at a time, on any of the batch's threads; its handlers run on the thread that runs it;
  //  - done(i, result) hands over its outcome (what stream() would answer) once it has
  //    ended, on the thread that ran it, so calls for different requests may overlap.
  // An abort stops the running transfers and starts no other: each request not through
  // yet ends Aborted (phase BeforeSending when it never started).
  void stream_batch(std::size_t count, BatchLimits limits, const std::function<BatchTransfer(std::size_t)>& next,
                    const std::function<void(std::size_t, Result<ResponseHead, Error>)>& done,
                    const AbortSignal* abort = nullptr) const;

  const ClientConfig& config() const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The TLS groups offered first, probed once against the linked TLS library:
// "X25519MLKEM768:..." when it knows the hybrid group, else empty (its default list).
const std::string& preferred_tls_groups();

}  // namespace zorvanel::http
