// The asynchronous run time: worker threads that run tasks (C++20 coroutines on Asio), a
// separate pool for blocking work (file hashing, archive unpacking, libcurl transfers),
// timers, tasks that can be cancelled through a handle, and a shutdown that never waits
// forever on detached tasks. Locks for tasks are in base/async_lock.hpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace zorvanel {

// The run time's text for blocking work that did not run to its end.
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

namespace detail {
struct TaskState;
}

// A task started with Runtime::start(). Copies refer to the same task; the handle may
// outlive the task and the run time.
class TaskHandle {
 public:
  TaskHandle() = default;  // refers to no task: finished, and cancel() does nothing

  // Asks the task to stop: the wait it is in (a timer, a socket, a lock) ends with
  // asio::error::operation_aborted, and so does every later wait of the task. A task
  // awaiting blocking work sees the cancellation once that work has returned. Safe from
  // any thread, any number of times, also after the task ended.
  void cancel() const;

  // True once the task has ended (returned, failed or was cancelled), or the run time
  // has shut down. A handle that refers to no task is finished.
  bool finished() const;

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class Runtime {
 public:
  // workers: threads running tasks; blocking_threads: threads of the blocking pool
  // (started when first needed).
  explicit Runtime(unsigned workers = 0 /* 0: number of cores, at least 2 */, unsigned blocking_threads = 16);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();

  // Starts a detached task on the workers. An exception escaping it is logged and
  // swallowed; it never ends the process. After shutdown() the task is dropped unstarted.
  void spawn(asio::awaitable<void> task);

  // Like spawn(), and returns a handle through which the task can be cancelled and asked
  // whether it has ended.
  TaskHandle start(asio::awaitable<void> task);

  // Like spawn(), on the I/O thread instead of the workers: one thread of its own, for
  // tasks that pass many small pieces between sockets (the tunnel's relays). Each step of
  // such a task follows the last on that thread, with no hand-over between workers and
  // no strand to queue on; its sockets belong on io_thread_executor(). Such a task must
  // never block it: what blocks goes to blocking(). The thread starts on first use and
  // stops with the run time, which treats these tasks like every other.
  void spawn_on_io_thread(asio::awaitable<void> task);
  asio::any_io_executor io_thread_executor();

  // Runs fn on the blocking pool and resumes the awaiting task with its result (an
  // exception thrown by fn is rethrown in the task). fn runs to its end even when the
  // task is cancelled meanwhile. After shutdown() it fails with operation_aborted.
  //
  // g++ 12 destroys a lambda written inside a co_await expression twice when a capture
  // has a destructor (a string, a shared_ptr, a path); so it does with a braced aggregate,
  // and anywhere in the full expression that holds the co_await. Name the lambda first
  // (scripts/test.d/16-path-text.sh finds the shapes that break this):
  //   auto work = [path] { return read_file(path); };
  //   auto bytes = co_await runtime.blocking(std::move(work));
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> blocking(F fn);

  // Like blocking(), for work that answers a Result whose error is built from a text:
  // when the work throws, or cannot run because the run time stops, the answer is that
  // Result's error kBackgroundTaskFailed instead of an exception. Work with a plain value
  // answers Result<T> to come here.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> try_blocking(F fn);
  // The same with the job's own failure named by the caller, apart from the failures the
  // work answers: "{job}: background task failed".
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> try_blocking(F fn, std::string job);

  // Waits without holding a thread. Cancellation ends it with operation_aborted.
  asio::awaitable<void> sleep(std::chrono::steady_clock::duration d);

  // Runs a task and blocks the calling thread until it ends, returning its result or
  // rethrowing its exception. For threads outside the run time (start-up, tests); never
  // call it from a task or from blocking work.
  template <class T>
  T block_on(asio::awaitable<T> task);

  // Stops accepting work, cancels what waits on timers and joins the workers, giving
  // running tasks a short grace period; detached tasks still running are abandoned, and
  // so are blocking jobs still running (their threads are left to end by themselves).
  // Call it from outside the run time's threads. Calling it again does nothing.
  void shutdown();

  // True once shutdown() has begun.
  bool stopping() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Queues a job for the blocking pool; false once the run time is shutting down.
  bool post_blocking(std::function<void()> job);
};

}  // namespace zorvanel

#include "base/runtime_impl.hpp"
