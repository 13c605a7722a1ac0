// The asynchronous run time: worker threads that run tasks (C++20 coroutines on Asio), a
// separate pool for blocking work (file hashing, archive unpacking, libcurl transfers),
// timers, and a shutdown that never waits forever on detached tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace zorvanel {

class Runtime {
 public:
  // workers: threads running tasks; blocking_threads: threads of the blocking pool.
  explicit Runtime(unsigned workers = 0 /* 0: number of cores, at least 2 */,
                   unsigned blocking_threads = 16);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();

  // Starts a detached task on the workers. An exception escaping it is logged and
  // swallowed; it never ends the process.
  void spawn(asio::awaitable<void> task);

  // Runs fn on the blocking pool and resumes the awaiting task with its result.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> blocking(F fn);

  // Waits without holding a thread.
  asio::awaitable<void> sleep(std::chrono::steady_clock::duration d);

  // Stops accepting work, cancels what waits on timers and joins the workers, giving
  // running tasks a short grace period; detached tasks still running are abandoned.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void post_blocking(std::function<void()> job);
};

}  // namespace zorvanel

#include "base/runtime_impl.hpp"
