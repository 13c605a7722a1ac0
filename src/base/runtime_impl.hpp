// Templates of the run time; include base/runtime.hpp, not this file.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "result/result.hpp"

namespace zorvanel {

namespace detail {

template <class R>
struct BlockingOutcome {
  std::optional<R> value;
  std::exception_ptr error;
};

template <>
struct BlockingOutcome<void> {
  std::exception_ptr error;
};

template <class T>
asio::awaitable<void> deliver_to_promise(asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F>> Runtime::blocking(F fn) {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_reference_v<R>, "blocking work returns a value");
  using Outcome = detail::BlockingOutcome<R>;

  Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
      // Only plain pointers pass through the co_await expression: g++ 12 may destroy its
      // temporaries twice, which is harmless only for trivially destructible ones.
      [this, &fn](auto handler) {
        auto work = std::make_shared<F>(std::move(fn));
        using Handler = decltype(handler);
        // The awaiting task counts as pending work until the result is delivered, so the
        // workers keep running while blocking work is under way.
        auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto h = std::make_shared<Handler>(std::move(handler));
        auto deliver = [h, ex](Outcome o) { asio::post(ex, [h, o = std::move(o)]() mutable { (*h)(std::move(o)); }); };
        bool queued = post_blocking([work, deliver]() {
          Outcome o;
          try {
            if constexpr (std::is_void_v<R>) {
              (*work)();
            } else {
              o.value.emplace((*work)());
            }
          } catch (...) {
            o.error = std::current_exception();
          }
          deliver(std::move(o));
        });
        if (!queued) {
          Outcome o;
          o.error = std::make_exception_ptr(
              std::system_error(make_error_code(asio::error::operation_aborted), "run time stopped"));
          deliver(std::move(o));
        }
      },
      asio::use_awaitable);

  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> Runtime::try_blocking(F fn) {
  return try_blocking(std::move(fn), std::string());
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> Runtime::try_blocking(F fn, std::string job) {
  using R = std::invoke_result_t<F>;
  using E = typename R::error_type;
  std::optional<R> answer;
  try {
    answer.emplace(co_await blocking(std::move(fn)));
  } catch (...) {
  }
  if (answer) co_return std::move(*answer);
  std::string text(kBackgroundTaskFailed);
  if (!job.empty()) text = job + ": " + text;
  co_return R(fail(E(std::move(text))));
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  start(detail::deliver_to_promise<T>(std::move(task), promise));
  promise.reset();  // a task dropped by shutdown breaks the promise instead of hanging here
  return result.get();
}

}  // namespace zorvanel
