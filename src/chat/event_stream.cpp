/*
 * Runs the chat's live event connection. A long-lived task signs a GET, hands the blocking
 * transfer to the run time's pool and reconnects after a jittered, doubling wait. Within one
 * connection the answer head decides the path: a non-2xx body is gathered as error text, while 2xx
 * chunks are split into lines, checked as UTF-8 and fed to an EventStreamReader that emits JSON
 * events to the chat window. Each attempt ends as a ConnectionEnd, whose error is logged and
 * reported as lost.
 */
#include "chat/event_stream.hpp"

#include <algorithm>
#include <random>

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>

#include "api_client/records.hpp"
#include "api_client/signatures.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "base/json_record.hpp"
#include "base/line_splitter.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "chat/detail/chat_http.hpp"

namespace zorvanel::chat {

namespace {

const log::Logger kLog{"chat"};

constexpr std::string_view kDataPrefix = "data: ";
// An error answer's body is read up to this size; a longer one counts as unreadable.
constexpr std::size_t kMaxErrorBody = 1 << 20;

// The connected status is a fixed literal; the lost one goes through the JSON writer so that the
// error text is escaped.
void emit_connected(EventSink& sink) { sink.emit_to(kChatWindow, kChatStatusEvent, R"({"connected":true})"); }

void emit_lost(EventSink& sink, const std::string& error) {
  json::Writer w;
  w.begin_object().key("connected").boolean(false).key("error").string(error).end_object();
  sink.emit_to(kChatWindow, kChatStatusEvent, w.take());
}

std::uint64_t random_u64() {
  // One generator per thread, seeded once, so tasks on different threads never share generator
  // state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

}  // namespace

std::optional<std::string> EventStreamReader::line(std::string_view line) {
  if (too_large_) return std::nullopt;
  if (line.empty()) {
    if (data_.empty()) return std::nullopt;
    // The gathered data is cleared whether or not it parses, so a bad event never runs into the
    // next one.
    auto value = api_client::read_any_json(data_);
    data_.clear();
    if (!value) return std::nullopt;
    return std::move(value).value();
  }
  if (line.substr(0, kDataPrefix.size()) == kDataPrefix) {
    line.remove_prefix(kDataPrefix.size());
    // The limit covers the whole gathered event, not one line: 600 KiB already held plus a 500 KiB
    // line exceeds 1 MiB and spends the reader.
    if (data_.size() + line.size() > max_data_) {
      too_large_ = true;
      data_.clear();
      return std::nullopt;
    }
    data_.append(line);
  }
  return std::nullopt;
}

std::uint64_t reconnect_delay_ms(std::uint64_t base_ms, std::uint64_t r) {
  // With base 1000: 1000 - 250 = 750, plus r mod 501, so the delay lies in 750..1250 ms. The +1
  // keeps the modulus non-zero when the base is 0 or 1.
  return base_ms - base_ms / 4 + r % (base_ms / 2 + 1);
}

std::uint64_t next_base_ms(std::uint64_t base_ms, const StreamTiming& timing) {
  // From 1000: 2000, 4000, 8000, 16000, then 30000 instead of 32000, and 30000 from then on.
  return std::min(base_ms * 2, timing.max_ms);
}

std::uint64_t base_after_clean_end(std::uint64_t base_ms, std::chrono::steady_clock::duration age,
                                   const StreamTiming& timing) {
  // Truncation to whole seconds means 29.9 s counts as 29 and does not reach a 30 s threshold.
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(age);
  return whole_seconds >= timing.reset_after ? timing.initial_ms : base_ms;
}

ConnectionEnd run_stream_connection(const http::Client& client, const http::Request& request, EventSink& sink,
                                    const http::AbortSignal& abort) {
  std::optional<long> status;
  std::string error_body;
  bool error_body_unreadable = false;
  std::optional<ChatError> stream_error;
  LineSplitter lines(kMaxStreamLine);
  EventStreamReader reader;

  // Each failure is recorded in stream_error before returning false, and the caller checks it
  // after the transfer.
  const auto on_line = [&](std::string_view line) {
    if (!is_valid_utf8(line)) {
      stream_error = ChatError::io("stream did not contain valid UTF-8");
      return false;
    }
    auto event = reader.line(line);
    if (reader.too_large()) {
      stream_error = ChatError::io("event data longer than " + std::to_string(kMaxEventData) + " bytes");
      return false;
    }
    if (event) {
      // Checked before every emit, so nothing reaches the window once abort is raised, even within
      // one chunk.
      if (abort.aborted()) return false;
      sink.emit_to(kChatWindow, kChatEvent, std::move(*event));
    }
    return true;
  };

  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (is_success(head.status) && !abort.aborted()) emit_connected(sink);
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (abort.aborted()) return false;
    if (!is_success(*status)) {
      // A non-2xx body serves only as error text; past 1 MiB it is reported as empty.
      if (error_body.size() + chunk.size() > kMaxErrorBody) {
        error_body_unreadable = true;
        return false;
      }
      error_body.append(chunk);
      return true;
    }
    return lines.feed(chunk, on_line);
  };

  auto head = client.stream(request, handlers, &abort);
  // Order matters: no head is Http, a bad status is Server, and only after that do stream errors,
  // long lines and transfer failures count as Io.
  if (!status) return {ChatError::http(head ? "no answer" : head.error().display())};
  if (!is_success(*status)) {
    // A transfer that failed after the head leaves the error body incomplete, so it is sent as
    // empty.
    std::string body = head && !error_body_unreadable ? utf8_lossy(error_body) : std::string();
    return {ChatError::server(static_cast<std::uint16_t>(*status), std::move(body))};
  }
  if (stream_error) return {std::move(stream_error)};
  const auto line_too_long = [] {
    return ChatError::io("stream line longer than " + std::to_string(kMaxStreamLine) + " bytes");
  };
  if (lines.too_long()) return {line_too_long()};
  if (!head) return {ChatError::io(head.error().display())};
  // The last line may end without a line feed; data left without an empty line after it
  // is dropped with the reader.
  lines.finish(on_line);
  // Finishing may complete a last line, which can still fail the UTF-8 or size checks.
  if (stream_error) return {std::move(stream_error)};
  if (lines.too_long()) return {line_too_long()};
  return {};
}

asio::awaitable<void> chat_stream_task(StreamTaskSetup setup) {
  const http::AbortSignal abort = setup.abort;
  auto cancellation = co_await asio::this_coro::cancellation_state;
  std::uint64_t base = setup.timing.initial_ms;

  for (;;) {
    const auto attempt_started = std::chrono::steady_clock::now();
    ConnectionEnd end;
    // The request is signed again on each attempt so its timestamp is current; a signing failure
    // counts as a failed connection and is retried after the wait.
    auto request = signed_chat_request(setup.api_base_url, setup.auth, api_client::request_timestamp(setup.clock),
                                       "GET", "/api/chat/stream", {});
    if (!request) {
      end.error = std::move(request).error();
    } else {
      auto work = [client = setup.client, request = std::move(request).value(), sink = setup.sink, abort] {
        return run_stream_connection(client, request, *sink, abort);
      };
      // While the transfer runs on the blocking pool, a cancellation of the task stops it.
      if (cancellation.slot().is_connected())
        cancellation.slot().assign([abort](asio::cancellation_type) { abort.abort(); });
      end = co_await setup.runtime->blocking(std::move(work));
      cancellation.slot().clear();
    }
    // An abort, from a cancellation or from the subscription, ends the task without reporting a
    // lost connection.
    if (abort.aborted()) co_return;

    if (end.error) {
      const std::string text = end.error->display();
      kLog.warn("chat sse: " + text);
      emit_lost(*setup.sink, text);
    } else {
      base = base_after_clean_end(base, std::chrono::steady_clock::now() - attempt_started, setup.timing);
    }
    const std::uint64_t delay = reconnect_delay_ms(base, random_u64());
    if (setup.timing.on_wait) setup.timing.on_wait(base, delay);
    co_await setup.runtime->sleep(std::chrono::milliseconds(delay));
    // The doubling comes after the wait, so the first attempt after a reset waits about initial_ms
    // and the next about twice that.
    base = next_base_ms(base, setup.timing);
  }
}

}  // namespace zorvanel::chat
