#include "base/download.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "base/http_url.hpp"

namespace zorvanel::download {
namespace {

constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 32;

// A part file is written in whole blocks of this size at offsets that are multiples of it
// (only its last write is shorter): the body's pieces come at any size and offset (the
// first one follows the head in its TLS record), and a write that covers part of a page
// costs the file system more than a whole one.
constexpr std::size_t kWriteBlock = 64 * 1024;

// From an announced body of this size on, the digest is computed on a thread of its own
// while the body is written: a large file costs the time of its transfer, not that plus
// its hashing. Smaller bodies are hashed on the transfer's thread, which costs no thread.
constexpr std::uint64_t kHashAsideFrom = std::uint64_t{8} << 20;
// The body goes to that thread in blocks of this size, at most kAsideBlocks of them waiting.
constexpr std::size_t kAsideBlock = std::size_t{1} << 20;
constexpr std::size_t kAsideBlocks = 8;

// A digest computed on a thread of its own from copies of the body's pieces.
class HashAside {
 public:
  explicit HashAside(crypto::Hasher hasher) : hasher_(std::move(hasher)), thread_([this] { run(); }) {
    filling_.reserve(kAsideBlock);
  }
  ~HashAside() {
    {
      std::lock_guard lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HashAside(const HashAside&) = delete;
  HashAside& operator=(const HashAside&) = delete;

  void update(std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), kAsideBlock - filling_.size());
      filling_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (filling_.size() == kAsideBlock) hand_over();
    }
  }

  // The digest of everything given, once the thread has hashed it all.
  crypto::Bytes finish() {
    if (!filling_.empty()) hand_over();
    std::unique_lock lock(m_);
    closed_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return finished_; });
    return std::move(digest_);
  }

 private:
  void hand_over() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return queue_.size() < kAsideBlocks; });
    queue_.push_back(std::move(filling_));
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      filling_ = std::string();
      filling_.reserve(kAsideBlock);
    }
    filling_.clear();
    cv_.notify_all();
  }

  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) break;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      hasher_.update(std::string_view(block));
      lock.lock();
      spare_.push_back(std::move(block));
      cv_.notify_all();
    }
    digest_ = hasher_.finish();
    finished_ = true;
    cv_.notify_all();
  }

  crypto::Hasher hasher_;
  std::string filling_;  // the transfer's thread only
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool closed_ = false;
  bool finished_ = false;
  crypto::Bytes digest_;
  std::thread thread_;  // last: it starts once everything above is there
};

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove(p, ignored);
}

DownloadFailure failure(FailureKind kind, std::string text = {}) {
  DownloadFailure f;
  f.kind = kind;
  f.text = std::move(text);
  return f;
}

}  // namespace

bool digest_text_matches(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (fold(computed[i]) != fold(expected[i])) return false;
  }
  return true;
}

std::string DownloadFailure::display() const {
  switch (kind) {
    case FailureKind::TooLarge:
      return "download too large: " + std::to_string(announced) + " bytes announced (cap " + std::to_string(cap) +
             " bytes)" + (text.empty() ? "" : " for url (" + text + ")");
    case FailureKind::OverCap:
      return "download exceeded the cap of " + std::to_string(cap) + " bytes" +
             (text.empty() ? "" : " for url (" + text + ")");
    case FailureKind::DigestMismatch: return "digest mismatch: got " + digest_hex;
    default: break;
  }
  return text;
}

// ---- Receiver ----------------------------------------------------------------------------

struct Receiver::State {
  Sink sink;
  Validators checks;
  std::optional<crypto::Hasher> hasher;
  std::unique_ptr<HashAside> aside;  // the hasher, moved to a thread of its own
  http::ResponseHead head;
  bool begun = false;
  std::ofstream out;          // ToPartFile
  std::string staged;         // ToPartFile: the bytes after the last whole block written
  bool part_created = false;  // the part file exists because of this download
  std::string body;           // ToMemory
  std::uint64_t received = 0;
  std::uint64_t announced = 0;
  std::uint64_t last_reported = 0;

  ToPartFile* part_file() { return std::get_if<ToPartFile>(&sink); }

  void report(Progress::Point point) {
    if (checks.progress.report) checks.progress.report(Progress{point, received, announced});
  }

  std::optional<DownloadFailure> open_sink() {
    if (ToPartFile* file = part_file()) {
      if (file->part.empty()) file->part = fs::part_file_path(file->target);
      errno = 0;
      out.open(file->part, std::ios::binary | std::ios::trunc);
      if (!out) return failure(FailureKind::Write, fs::stream_error_text());
      part_created = true;
      staged.reserve(kWriteBlock);
      return std::nullopt;
    }
    const auto& memory = std::get<ToMemory>(sink);
    std::uint64_t wanted = std::max(announced <= kMaxReserve ? announced : 0, memory.min_capacity);
    if (checks.cap) wanted = std::min(wanted, checks.cap->bytes);  // never more than the body may bring
    body.reserve(static_cast<std::size_t>(wanted));
    return std::nullopt;
  }

  std::optional<DownloadFailure> put(std::string_view bytes) {
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return failure(FailureKind::Write, fs::stream_error_text());
    return std::nullopt;
  }

  // The piece goes to the file in whole blocks: what completes the staged block, then the
  // whole blocks of the rest straight from the piece; what is left waits in `staged`.
  std::optional<DownloadFailure> write(std::string_view piece) {
    if (!part_file()) {
      body.append(piece);
      return std::nullopt;
    }
    if (!staged.empty() || piece.size() < kWriteBlock) {
      const std::size_t take = std::min(piece.size(), kWriteBlock - staged.size());
      staged.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (staged.size() < kWriteBlock) return std::nullopt;
      if (auto broken = put(staged)) return broken;
      staged.clear();
    }
    const std::size_t whole = piece.size() - piece.size() % kWriteBlock;
    if (whole > 0) {
      if (auto broken = put(piece.substr(0, whole))) return broken;
    }
    staged.assign(piece.substr(whole));
    return std::nullopt;
  }

  std::optional<DownloadFailure> close_sink() {
    if (!part_file()) return std::nullopt;
    if (!staged.empty()) {
      if (auto broken = put(staged)) return broken;
      staged.clear();
    }
    errno = 0;
    out.flush();
    out.close();
    if (out.fail()) return failure(FailureKind::Write, fs::stream_error_text());
    return std::nullopt;
  }
};

Receiver::Receiver(Sink sink, Validators checks) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
  state_->checks = std::move(checks);
  if (state_->checks.digest) state_->hasher.emplace(state_->checks.digest->kind);
}

Receiver::~Receiver() = default;

std::optional<DownloadFailure> Receiver::start(const http::ResponseHead& head) {
  State& s = *state_;
  s.head = head;
  s.begun = true;
  if (s.checks.accept_head) {
    if (std::optional<std::string> refused = s.checks.accept_head(head)) {
      return failure(FailureKind::HeadRefused, std::move(*refused));
    }
  }
  if (std::optional<http::Error> refused = http::error_for_status(head); refused && s.checks.refuse_error_status) {
    return failure(FailureKind::Status, refused->display());
  }
  s.announced = head.content_length().value_or(0);
  if (s.checks.cap && s.checks.cap->refuse_announced && s.announced > s.checks.cap->bytes) {
    DownloadFailure f = failure(FailureKind::TooLarge);
    f.announced = s.announced;
    f.cap = s.checks.cap->bytes;
    return f;
  }
  if (auto refused = s.open_sink()) return refused;
  if (s.hasher && s.announced >= kHashAsideFrom) {
    try {
      s.aside = std::make_unique<HashAside>(crypto::Hasher(s.hasher->kind()));  // nothing hashed yet
      s.hasher.reset();
    } catch (const std::system_error&) {
      // No thread to be had: the transfer's thread hashes, as for a small body.
    }
  }
  s.report(Progress::Point::Start);
  return std::nullopt;
}

std::optional<DownloadFailure> Receiver::add(std::string_view piece) {
  State& s = *state_;
  if (piece.empty()) return std::nullopt;
  s.received += piece.size();
  if (s.checks.cap && s.received > s.checks.cap->bytes) {
    DownloadFailure f = failure(FailureKind::OverCap);
    f.cap = s.checks.cap->bytes;
    return f;
  }
  if (s.aside) {
    s.aside->update(piece);
  } else if (s.hasher) {
    s.hasher->update(piece);
  }
  if (auto refused = s.write(piece)) return refused;
  if (s.received - s.last_reported >= s.checks.progress.step) {
    s.last_reported = s.received;
    s.report(Progress::Point::Body);
  }
  return std::nullopt;
}

Result<Done, DownloadFailure> Receiver::finish() {
  State& s = *state_;
  if (!s.begun) return fail(abandon(failure(FailureKind::Transport, "no response head")));
  if (auto broken = s.close_sink()) return fail(abandon(std::move(*broken)));
  s.report(Progress::Point::End);
  Done done;
  done.bytes = s.received;
  if (s.aside) {
    done.digest_hex = encoding::hex_encode(s.aside->finish());
  } else if (s.hasher) {
    done.digest_hex = encoding::hex_encode(s.hasher->finish());
  }
  if (s.checks.digest && s.checks.digest->expected &&
      !digest_text_matches(done.digest_hex, *s.checks.digest->expected)) {
    DownloadFailure f = failure(FailureKind::DigestMismatch);
    f.digest_hex = done.digest_hex;
    return fail(abandon(std::move(f)));
  }
  if (const ToPartFile* file = s.part_file()) {
    if (file->move_later) {
      s.part_created = false;  // the caller's from now on
    } else if (Status moved = fs::replace_file(file->part, file->target); !moved) {
      return fail(abandon(failure(FailureKind::Commit, std::move(moved).error())));
    }
  } else {
    done.body = std::move(s.body);
  }
  done.head = std::move(s.head);
  return done;
}

DownloadFailure Receiver::abandon(DownloadFailure f) {
  State& s = *state_;
  s.body = std::string();
  s.aside.reset();
  const ToPartFile* file = s.part_file();
  if (!file || !s.part_created) return f;
  const bool refused_body = f.kind == FailureKind::OverCap || f.kind == FailureKind::DigestMismatch;
  const bool keep = file->rule == PartFileRule::KeepWhenCutShort && !refused_body;
  if (s.out.is_open()) {
    // A part file that stays holds everything received (a failed write leaves what it could).
    if (keep && !s.staged.empty()) (void)s.put(s.staged);
    s.staged.clear();
    s.out.close();
  }
  if (!keep) remove_quietly(file->part);
  s.part_created = false;
  return f;
}

// ---- fetch -------------------------------------------------------------------------------

namespace {

// One download between the transfer and its receiver: the handlers that feed the receiver,
// and the outcome once the transfer has ended.
struct Fetching {
  Receiver receiver;
  std::string url;
  std::optional<DownloadFailure> stopped;  // why the receiver stopped the transfer

  Fetching(Request& request) : receiver(std::move(request.sink), std::move(request.checks)), url(request.url) {}

  // The request as it is sent; `request` gives up its parts.
  static http::Request sent(Request& request) {
    http::Request out;
    out.method = std::move(request.method);
    out.url = std::move(request.url);
    out.headers = std::move(request.headers);
    out.body = std::move(request.body);
    return out;
  }

  http::StreamHandlers handlers() {
    http::StreamHandlers h;
    h.on_head = [this](const http::ResponseHead& head) {
      stopped = receiver.start(head);
      return !stopped;
    };
    h.on_chunk = [this](std::string_view piece) {
      stopped = receiver.add(piece);
      return !stopped;
    };
    return h;
  }

  Result<Done, DownloadFailure> conclude(const Result<http::ResponseHead, http::Error>& streamed) {
    if (stopped) {
      if (stopped->kind == FailureKind::TooLarge || stopped->kind == FailureKind::OverCap) {
        stopped->text = http::display_url(url);
      }
      return fail(receiver.abandon(std::move(*stopped)));
    }
    if (!streamed) {
      DownloadFailure f = failure(FailureKind::Transport, streamed.error().display());
      f.phase = streamed.error().phase;
      return fail(receiver.abandon(std::move(f)));
    }
    return receiver.finish();
  }
};

}  // namespace

Result<Done, DownloadFailure> fetch(const http::Client& client, Request request, const http::AbortSignal* abort) {
  Fetching fetching(request);
  const http::StreamHandlers handlers = fetching.handlers();
  auto streamed = client.stream(Fetching::sent(request), handlers, abort);
  return fetching.conclude(streamed);
}

std::vector<Result<Done, DownloadFailure>> fetch_batch(const http::Client& client, std::vector<Request> requests,
                                                       http::BatchLimits limits, const http::AbortSignal* abort,
                                                       const BatchReport& on_done) {
  const std::size_t count = requests.size();
  std::vector<std::unique_ptr<Fetching>> fetching(count);
  std::vector<std::optional<Result<Done, DownloadFailure>>> results(count);
  auto next = [&](std::size_t i) {
    fetching[i] = std::make_unique<Fetching>(requests[i]);
    http::BatchTransfer transfer;
    transfer.request = Fetching::sent(requests[i]);
    transfer.handlers = fetching[i]->handlers();
    return transfer;
  };
  auto done = [&](std::size_t i, Result<http::ResponseHead, http::Error> streamed) {
    results[i].emplace(fetching[i]->conclude(streamed));
    fetching[i].reset();
    if (on_done) on_done(i, *results[i]);
  };
  client.stream_batch(count, limits, next, done, abort);
  std::vector<Result<Done, DownloadFailure>> out;
  out.reserve(count);
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace zorvanel::download
