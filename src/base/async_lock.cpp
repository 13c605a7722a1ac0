#include "base/async_lock.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zorvanel {

struct AsyncSemaphore::State {
  struct Waiter {
    std::uint64_t id;
    std::function<void(std::error_code)> resume;  // posts the task's continuation
  };

  mutable std::mutex m;
  std::size_t available;
  std::deque<Waiter> waiters;
  std::uint64_t next_id = 0;

  explicit State(std::size_t permits) : available(permits) {}

  // Hands the unit to the first waiter, or puts it back.
  void release() {
    std::function<void(std::error_code)> resume;
    {
      std::lock_guard l(m);
      if (waiters.empty()) {
        ++available;
        return;
      }
      resume = std::move(waiters.front().resume);
      waiters.pop_front();
    }
    resume(std::error_code{});
  }

  void cancel_waiter(std::uint64_t id) {
    std::function<void(std::error_code)> resume;
    {
      std::lock_guard l(m);
      for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if (it->id == id) {
          resume = std::move(it->resume);
          waiters.erase(it);
          break;
        }
      }
    }
    if (resume) resume(make_error_code(asio::error::operation_aborted));
  }
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  std::shared_ptr<State> state = state_.lock();
  state_.reset();
  if (state) state->release();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

AsyncSemaphore::~AsyncSemaphore() = default;

std::size_t AsyncSemaphore::available() const {
  std::lock_guard l(state_->m);
  return state_->available;
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard l(state_->m);
  if (state_->available == 0 || !state_->waiters.empty()) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  // A free unit is taken at once, without suspending the task; a task already cancelled
  // goes the slow way, which ends its wait with operation_aborted as before.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() == asio::cancellation_type::none) {
    if (std::optional<Permit> permit = try_acquire()) co_return std::move(*permit);
  }
  // The initiation captures only a plain pointer: g++ 12 may destroy temporaries of a
  // co_await expression twice, which is harmless only for trivially destructible ones.
  AsyncSemaphore* self = this;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [self](auto handler) {
        std::shared_ptr<State> state = self->state_;
        std::weak_ptr<State> weak = state;
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [h, ex](std::error_code ec) { asio::post(ex, [h, ec]() { (*h)(ec); }); };
        std::uint64_t id;
        {
          std::lock_guard l(state->m);
          if (state->available > 0 && state->waiters.empty()) {
            --state->available;
            resume(std::error_code{});
            return;
          }
          id = ++state->next_id;
          state->waiters.push_back({id, std::move(resume)});
        }
        // The cancellation arrives on the task's own executor, as its continuation does.
        if (slot.is_connected()) {
          slot.assign([weak, id](asio::cancellation_type) {
            if (std::shared_ptr<State> s = weak.lock()) s->cancel_waiter(id);
          });
        }
      },
      asio::use_awaitable);
  co_return Permit(state_);
}

}  // namespace zorvanel
