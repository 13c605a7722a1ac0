// The one download engine: a request (a plain GET, unless the caller gives its method,
// headers and body) whose body goes, piece by piece, to a sink (a part file beside the
// target, or memory) and to the validators (a streaming digest, a size cap, a progress
// report). A part file replaces its target, through fs::replace_file, only when
// the body is complete and every validator passed, so a bad download never replaces a
// good file.
//
//   download::Request request{url, download::ToPartFile{target}};
//   request.checks.digest = download::DigestCheck{crypto::DigestKind::Sha1, expected};
//   auto done = download::fetch(client, request);      // blocking: on the blocking pool
//   if (!done) ... done.error().kind, done.error().display() ...
//
// The order of the checks is fixed: when the final head arrives, the caller's head check,
// then the status (400 to 599 refused, http::error_for_status, unless the caller judges
// the status itself: Validators::refuse_error_status), then the announced size
// against the cap, then the sink is opened and progress starts; for each piece of the
// body, the cap, the digest, the sink, the progress; at the end the sink is flushed,
// progress ends, the digest is compared and the part file moved over the target.
//
// What a failure leaves of the part file is the caller's rule (PartFileRule); nothing is
// written before the head has passed its checks, and the target is touched only by the
// final move.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/crypto.hpp"
#include "base/http.hpp"
#include "result/result.hpp"

namespace zorvanel::download {

// What a failed download leaves of its part file.
enum class PartFileRule {
  // Removed after every failure.
  Remove,
  // Removed when the body was refused (over the cap, a digest that differs); left as it is
  // when the transfer, a write or the final move broke off. The next download truncates it.
  KeepWhenCutShort,
};

struct ToPartFile {
  std::filesystem::path target;  // its folder must exist
  std::filesystem::path part;    // empty: fs::part_file_path(target)
  PartFileRule rule = PartFileRule::Remove;
  // The verified part file stays where it is, for the caller to move over the target
  // itself (fs::replace_file) when its turn comes; until then it counts as not installed.
  bool move_later = false;
};

// A body read into memory needs a cap (Validators::cap, with refuse_announced) that fits
// what it carries: without one, a server decides how much memory the launcher takes.
struct ToMemory {
  // The buffer is reserved for the announced size (up to 4 GiB), and at least this; never
  // more than the cap.
  std::uint64_t min_capacity = 0;
};

using Sink = std::variant<ToPartFile, ToMemory>;

// The digest of the body, of any kind; with `expected`, the body must have it (compared
// by digest_text_matches) before the part file replaces the target.
struct DigestCheck {
  crypto::DigestKind kind = crypto::DigestKind::Sha256;
  std::optional<std::string> expected;
};

struct SizeCap {
  std::uint64_t bytes = 0;  // a body of exactly this size is accepted
  // Also refuse, before any of the body is read, an announced Content-Length above it.
  bool refuse_announced = false;
};

struct Progress {
  enum class Point { Start, Body, End };
  Point point = Point::Start;
  std::uint64_t received = 0;
  std::uint64_t announced = 0;  // the Content-Length; 0 when there is none
};

struct ProgressReport {
  // Start: once the sink is open (received 0). Body: after a piece went to the sink, once
  // at least `step` bytes arrived since the last Body report (0: after every piece). End:
  // once the whole body is in the sink, before the digest is compared.
  std::function<void(const Progress&)> report;
  std::uint64_t step = 0;
};

struct Validators {
  // A refusal text for the final head, or nothing to go on; runs before the status check.
  std::function<std::optional<std::string>(const http::ResponseHead&)> accept_head;
  std::optional<DigestCheck> digest;
  std::optional<SizeCap> cap;
  ProgressReport progress;
  // false: a status from 400 to 599 is taken like any other, its body into the sink, for
  // the caller to judge from Done::head (an API call reads its error answers' bodies).
  bool refuse_error_status = true;
};

struct Request {
  std::string url;  // requested unchanged
  Sink sink;
  Validators checks;
  std::string method = "GET";
  http::Headers headers = {};  // sent in this order
  std::string body = {};
};

struct Done {
  http::ResponseHead head;
  std::uint64_t bytes = 0;
  std::string digest_hex;  // lower-case hex, when a digest was asked for
  std::string body;        // ToMemory: the whole body
};

enum class FailureKind {
  HeadRefused,     // the caller's head check said no
  Status,          // the final status is 400 to 599
  TooLarge,        // the announced size is above the cap
  OverCap,         // the body passed the cap (the piece that passed it is not kept)
  Transport,       // the exchange failed (not sent, time-out, cut short, ...)
  Write,           // the part file could not be created, written or flushed
  DigestMismatch,  // the body's digest differs from the expected one
  Commit,          // the verified part file could not be moved over the target
};

struct DownloadFailure {
  FailureKind kind = FailureKind::Transport;
  // HeadRefused: the check's text; Status, Transport: the HTTP client's; Write, Commit:
  // the operating system's; TooLarge, OverCap: the URL (without its query), when known.
  std::string text;
  http::Phase phase = http::Phase::BeforeHead;  // Transport: where the exchange broke off
  std::uint64_t announced = 0;                  // TooLarge
  std::uint64_t cap = 0;                        // TooLarge, OverCap
  std::string digest_hex;                       // DigestMismatch: the body's digest

  // The text, or for the engine's own refusals e.g. "download exceeded the cap of 300
  // bytes for url (https://h/p)"; callers that word these themselves map the kind.
  std::string display() const;
};

// Digest texts are equal when they have the same length and agree byte for byte after
// folding ASCII A-Z to lower case; nothing is trimmed, so an empty text never matches a
// digest.
bool digest_text_matches(std::string_view computed, std::string_view expected);

// The sink and the validators of one download, fed by the transfer: fetch() drives it;
// it can also be fed directly.
class Receiver {
 public:
  Receiver(Sink sink, Validators checks);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The final head: the head checks, then the sink opens and progress starts.
  std::optional<DownloadFailure> start(const http::ResponseHead& head);
  // One piece of the body.
  std::optional<DownloadFailure> add(std::string_view piece);
  // The body has ended: flush, end of progress, digest, and the move over the target.
  Result<Done, DownloadFailure> finish();
  // The download failed with `failure` (the receiver's own or the transfer's): applies the
  // part file rule and hands the failure back.
  DownloadFailure abandon(DownloadFailure failure);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The download (see above). Blocking: the transfer runs on the calling thread.
Result<Done, DownloadFailure> fetch(const http::Client& client, Request request,
                                    const http::AbortSignal* abort = nullptr);

// Called as each download of a batch ends, with its index and outcome, on the thread
// that ran it: calls for different downloads may overlap.
using BatchReport = std::function<void(std::size_t, const Result<Done, DownloadFailure>&)>;

// The downloads of `requests`, each as fetch() makes it, several at a time through one
// http::Client::stream_batch (see BatchLimits): the outcomes in input order, one for each
// request, a failed download leaving the others to go on. An abort stops the running
// ones and starts no other (Transport failures naming the abort). Blocking. A part file's
// folder must exist, as for fetch().
std::vector<Result<Done, DownloadFailure>> fetch_batch(const http::Client& client, std::vector<Request> requests,
                                                       http::BatchLimits limits,
                                                       const http::AbortSignal* abort = nullptr,
                                                       const BatchReport& on_done = {});

}  // namespace zorvanel::download
