// Blocking work of the game preparation on the run time's pool, with the job's own
// failure (an exception escaping it, or the run time stopping) turned into a text.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "result/result.hpp"
#include "base/runtime.hpp"

namespace zorvanel::launch {

// The job's own result, or the text of what stopped the job from running to its end.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F>>> join_blocking(Runtime& runtime, F fn) {
  using R = std::invoke_result_t<F>;
  std::string failure;
  try {
    co_return Result<R>(co_await runtime.blocking(std::move(fn)));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return Result<R>(fail(std::move(failure)));
}

// For a job that answers a Result itself: the job's failure reads
// "background task failed: {}".
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F fn) {
  using R = std::invoke_result_t<F>;
  auto joining = join_blocking(runtime, std::move(fn));
  auto joined = co_await std::move(joining);
  if (!joined) co_return R(fail("background task failed: " + joined.error()));
  co_return std::move(*joined);
}

}  // namespace zorvanel::launch
