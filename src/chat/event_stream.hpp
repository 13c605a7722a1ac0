// The chat's live event stream. One task per process keeps a user-signed
// "GET /api/chat/stream" open through chat_stream_client, reads the answer as server-sent
// events, hands every event to the window "chat" as "chat-event" (its JSON value) and
// reports the connection as "chat-status" ({"connected":true}, or {"connected":false,
// "error":text}). It reconnects for ever, waiting a jittered, doubling delay before each
// new attempt; it ends only when cancelled (subscription.hpp starts and stops it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/shell_handle.hpp"
#include "base/http.hpp"
#include "chat/chat_auth.hpp"
#include "chat/chat_error.hpp"

namespace zorvanel {
class Runtime;
}

namespace zorvanel::chat {

// The window the stream's events go to, and nowhere else.
inline constexpr std::string_view kChatWindow = "chat";

// Limits of one line of the stream and of one event's gathered data; past them the
// connection counts as a read failure (Io) and is dropped.
inline constexpr std::size_t kMaxStreamLine = 1 << 20;
inline constexpr std::size_t kMaxEventData = 1 << 20;

// Gathers the "data: " lines of one connection into events.
//   empty line          ends the event: its data, parsed as one JSON value, is handed
//                       out; data that is not JSON is dropped; nothing gathered: nothing
//   "data: " + rest     appends the rest (successive pieces are joined with nothing)
//   anything else       ignored (":" comments, "event:", "id:", "retry:", "data:")
class EventStreamReader {
 public:
  explicit EventStreamReader(std::size_t max_data = kMaxEventData) : max_data_(max_data) {}

  // One line without its line end. The JSON text of the event it completes, if any.
  std::optional<std::string> line(std::string_view line);
  // The gathered data grew past the limit; the reader is then spent.
  bool too_large() const { return too_large_; }

 private:
  std::size_t max_data_;
  std::string data_;
  bool too_large_ = false;
};

// The reconnection delays. N starts at `initial`; before each new attempt the task waits
// N - N/4 + (r mod (N/2 + 1)) ms for a uniformly random r, then N doubles up to `max`.
// A connection that ended cleanly after at least `reset_after` whole seconds brings N back
// to `initial` first; a failure never does.
struct StreamTiming {
  std::uint64_t initial_ms = 1000;
  std::uint64_t max_ms = 30000;
  std::chrono::seconds reset_after{30};
  // Told N and the delay before each wait (may be empty), on the task's thread.
  std::function<void(std::uint64_t base_ms, std::uint64_t delay_ms)> on_wait;
};

std::uint64_t reconnect_delay_ms(std::uint64_t base_ms, std::uint64_t r);
std::uint64_t next_base_ms(std::uint64_t base_ms, const StreamTiming& timing);
// The base after a clean end of a connection that lasted `age` (counted in whole seconds).
std::uint64_t base_after_clean_end(std::uint64_t base_ms, std::chrono::steady_clock::duration age,
                                   const StreamTiming& timing);

// How one connection attempt ended.
struct ConnectionEnd {
  std::optional<ChatError> error;  // none: the server ended the stream cleanly
};

// One connection: sends `request`, reports "connected" on a 2xx head, then delivers the
// events until the stream ends, fails or `abort` is raised (after which nothing more is
// emitted). Blocks the calling thread.
//   no head (connection, TLS, refused request)  Http
//   status outside 2xx                          Server with the status and the body text
//   broken body, ill-formed UTF-8, a limit      Io
ConnectionEnd run_stream_connection(const http::Client& client, const http::Request& request, EventSink& sink,
                                    const http::AbortSignal& abort);

// Everything the task keeps for its whole life: fixed when it starts.
struct StreamTaskSetup {
  ChatAuth auth;
  std::string api_base_url;
  http::Client client;  // chat_stream_client
  EventSink* sink = nullptr;
  Runtime* runtime = nullptr;
  StreamTiming timing;
  http::AbortSignal abort;  // raised to stop the task's transfer at once
  WallClock clock;          // the context's, for the request signature
};

// The task itself: attempt, report, wait, for ever. A cancellation of the task (through
// its handle) also raises `abort`, so an open transfer ends at once.
asio::awaitable<void> chat_stream_task(StreamTaskSetup setup);

}  // namespace zorvanel::chat
