/*
 * Keeps at most one chat stream task per process and coordinates its start and stop. An async lock
 * serialises subscribe and unsubscribe, so a check-and-start and a take-and-cancel never
 * interleave. A plain mutex guards running_ and followed_ for readers outside that lock. A
 * window-closed handler spawns unsubscribe when the chat window goes.
 */
#include "chat/subscription.hpp"

#include "core/log.hpp"
#include "chat/chat_auth.hpp"
#include "chat/detail/chat_http.hpp"

namespace zorvanel::chat {
namespace {
const log::Logger kLog{"chat"};
}

ChatSubscription::~ChatSubscription() {
  // Both are raised: abort ends a transfer blocked on the pool, and cancel ends the coroutine.
  std::lock_guard l(state_mu_);
  if (running_) {
    running_->abort.abort();
    running_->handle.cancel();
  }
}

asio::awaitable<Result<void, ChatError>> ChatSubscription::subscribe(const Context& ctx) {
  const Context* context = &ctx;
  auto load = [context] { return load_chat_auth(*context); };
  CO_AWAIT_TRY_INTO(ChatAuth auth, ctx.runtime.blocking(std::move(load)));
  CO_TRY_INTO(http::Client client, chat_stream_client(ctx));

  auto guard = co_await lock_.lock();
  ShellHandle* followed = nullptr;
  {
    std::lock_guard l(state_mu_);
    // A finished task counts as not running, so a stream that has ended is replaced by a new one.
    if (running_ && !running_->handle.finished()) co_return Result<void, ChatError>{};
    followed = followed_;
  }
  // The window closes either before this look, and the stream never starts, or after it,
  // and the stop made on the close waits for this lock and finds the stream to stop.
  if (followed != nullptr && !followed->has_window(kChatWindow)) {
    kLog.debug("chat window closed while subscribing: the stream is not started");
    co_return Result<void, ChatError>{};
  }

  // The signal is copied into the task's setup and kept in running_; raising the kept one is how
  // unsubscribe and the destructor stop the transfer.
  http::AbortSignal abort;
  StreamTaskSetup setup{
      std::move(auth), ctx.settings.api_base_url, std::move(client), &ctx.shell, &ctx.runtime, timing_, abort,
      ctx.clock};
  TaskHandle handle = ctx.runtime.start(chat_stream_task(std::move(setup)));
  std::lock_guard l(state_mu_);
  running_ = Running{std::move(handle), std::move(abort)};
  co_return Result<void, ChatError>{};
}

asio::awaitable<void> ChatSubscription::unsubscribe() {
  auto guard = co_await lock_.lock();
  std::optional<Running> taken;
  {
    std::lock_guard l(state_mu_);
    // running_ is swapped out under the mutex, so current_task() sees no task at once and a later
    // subscribe may start a new one.
    taken.swap(running_);
  }
  if (taken) {
    taken->abort.abort();
    taken->handle.cancel();
  }
}

TaskHandle ChatSubscription::current_task() const {
  std::lock_guard l(state_mu_);
  return running_ ? running_->handle : TaskHandle();
}

void ChatSubscription::follow_chat_window(ShellHandle& shell) {
  std::lock_guard l(state_mu_);
  followed_ = &shell;
}

ChatSubscription& chat_subscription(const Context& ctx) { return ctx.instance<ChatSubscription>(); }

void stop_stream_when_chat_window_closes(const Context& ctx) {
  stop_stream_when_chat_window_closes(ctx.shell, ctx.runtime, chat_subscription(ctx));
}

void stop_stream_when_chat_window_closes(ShellHandle& shell, Runtime& runtime, ChatSubscription& slot) {
  Runtime* rt = &runtime;
  ChatSubscription* stopped = &slot;
  slot.follow_chat_window(shell);
  // The handler only spawns unsubscribe on the run time, where it waits for the task lock like a
  // page's own unsubscribe.
  shell.on_window_closed([rt, stopped](std::string_view label) {
    if (label != kChatWindow) return;
    kLog.debug("chat window closed: stopping the stream");
    rt->spawn(stopped->unsubscribe());
  });
}

}  // namespace zorvanel::chat
