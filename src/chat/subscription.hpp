// The subscription slot: at most one chat stream task per process. subscribe() starts
// the task when none runs; unsubscribe() stops it for every page. Both take the slot's
// task lock only for the check and start, or the take and cancel, never across network
// waits. The slot does not know who subscribed. It follows the chat window only through
// stop_stream_when_chat_window_closes(), which the launcher wires at start-up: from then on
// the window's close stops the stream, and no stream starts while the window is closed.
#pragma once

#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "core/context.hpp"
#include "base/async_lock.hpp"
#include "base/http.hpp"
#include "result/result.hpp"
#include "base/runtime.hpp"
#include "chat/chat_error.hpp"
#include "chat/event_stream.hpp"

namespace zorvanel::chat {

class ChatSubscription {
 public:
  explicit ChatSubscription(StreamTiming timing = {}) : timing_(timing) {}
  ~ChatSubscription();  // stops a task still running
  ChatSubscription(const ChatSubscription&) = delete;
  ChatSubscription& operator=(const ChatSubscription&) = delete;

  // Loads the credentials first (a failure is the answer, and a running stream is left
  // alone); then starts the stream task unless one is running, whose events go to
  // `ctx.shell`. The task runs on `ctx.runtime` with its own copy of what it needs.
  asio::awaitable<Result<void, ChatError>> subscribe(const Context& ctx);

  // Cancels the running task, if any; its connection closes and it emits nothing more.
  asio::awaitable<void> unsubscribe();

  // The running task's handle (a finished one when none runs): for tests.
  TaskHandle current_task() const;

  // From now on subscribe() starts a stream only while the window "chat" of `shell` is
  // open, looked at under the task lock right before the start. A subscribe whose
  // credentials were still loading when the window closed thus starts nothing, although
  // the stop made on that close found nothing to stop yet. `shell` must outlive the slot's use.
  void follow_chat_window(ShellHandle& shell);

 private:
  struct Running {
    TaskHandle handle;
    http::AbortSignal abort;
  };

  StreamTiming timing_;
  AsyncMutex lock_;
  mutable std::mutex state_mu_;  // guards running_ for current_task(), and followed_
  std::optional<Running> running_;
  ShellHandle* followed_ = nullptr;
};

// The one slot of the process behind "chat_subscribe" and "chat_unsubscribe": the
// context's (Context::instance).
ChatSubscription& chat_subscription(const Context& ctx);

// Stops the stream of `slot` once the window labelled "chat" is gone, whatever closed it:
// its page unsubscribes when it unloads, but a window destroyed with its page may never
// get that far. The stop is the one "chat_unsubscribe" makes, started on `runtime`; and
// `slot` follows the window (follow_chat_window), so that a subscribe still loading its
// credentials at the close starts no stream afterwards. Call once, at start-up; `shell`,
// `runtime` and `slot` must outlive the shell's windows.
void stop_stream_when_chat_window_closes(ShellHandle& shell, Runtime& runtime, ChatSubscription& slot);
// The same for the context's shell, run time and slot.
void stop_stream_when_chat_window_closes(const Context& ctx);

}  // namespace zorvanel::chat
