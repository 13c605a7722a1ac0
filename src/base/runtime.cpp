#include "base/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <spdlog/spdlog.h>

namespace zorvanel {

namespace {

// How long shutdown() lets tasks end by themselves after cancelling them.
constexpr std::chrono::milliseconds kShutdownGrace{1000};

void log_task_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& err) {
    if (err.code() == asio::error::operation_aborted) {
      spdlog::debug("task cancelled");
    } else {
      spdlog::error("task failed: {}", err.what());
    }
  } catch (const std::exception& err) {
    spdlog::error("task failed: {}", err.what());
  } catch (...) {
    spdlog::error("task failed with an unknown exception");
  }
}

}  // namespace

namespace detail {

// One task: where its steps run (a strand of the workers, or the I/O thread: either way
// one step at a time, so the cancellation signal is only ever touched there) and whether
// it has ended. That executor must not outlive its io_context, while a handle may outlive
// the run time: it is dropped when the task ends or the run time shuts down, under the
// lock that cancel() posts under.
struct TaskState {
  explicit TaskState(asio::any_io_executor ex) : executor(std::move(ex)) {}

  std::mutex m;
  std::optional<asio::any_io_executor> executor;
  asio::cancellation_signal signal;
  std::atomic<bool> done{false};

  void cancel(const std::shared_ptr<TaskState>& self) {
    std::lock_guard l(m);
    if (done.load() || !executor) return;
    asio::post(*executor, [self] { self->signal.emit(asio::cancellation_type::all); });
  }

  void end() {
    std::lock_guard l(m);
    done = true;
    executor.reset();
  }
};

}  // namespace detail

void TaskHandle::cancel() const {
  if (state_) state_->cancel(state_);
}

bool TaskHandle::finished() const { return !state_ || state_->done.load(); }

namespace {

// The tasks not yet ended, so that shutdown() can cancel them and end their state.
struct TaskRegistry {
  std::mutex m;
  bool closed = false;
  std::unordered_set<std::shared_ptr<detail::TaskState>> live;

  // False once the run time is shutting down.
  bool add(const std::shared_ptr<detail::TaskState>& s) {
    std::lock_guard l(m);
    if (closed) return false;
    live.insert(s);
    return true;
  }
  void remove(const std::shared_ptr<detail::TaskState>& s) {
    std::lock_guard l(m);
    live.erase(s);
  }
  // Refuses new tasks and returns those still running.
  std::vector<std::shared_ptr<detail::TaskState>> close() {
    std::lock_guard l(m);
    closed = true;
    return {live.begin(), live.end()};
  }
  std::vector<std::shared_ptr<detail::TaskState>> take_all() {
    std::lock_guard l(m);
    std::vector<std::shared_ptr<detail::TaskState>> out(live.begin(), live.end());
    live.clear();
    return out;
  }
};

// Threads for blocking work, started as the queue needs them up to a limit. It keeps the
// io_contexts alive: a job abandoned at shutdown still posts its result there when it
// ends, and a posted handler is only ever destroyed by a live io_context.
class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  BlockingPool(std::shared_ptr<asio::io_context> io, unsigned max_threads)
      : io_(std::move(io)), max_threads_(std::max(1u, max_threads)) {}

  // Another io_context that jobs post their results to.
  void keep_alive(std::shared_ptr<asio::io_context> io) {
    std::lock_guard l(m_);
    also_.push_back(std::move(io));
  }

  bool post(std::function<void()> job) {
    std::lock_guard l(m_);
    if (stop_) return false;
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      std::size_t index = threads_.size();
      busy_.push_back(false);
      threads_.emplace_back([self = shared_from_this(), index] { self->work(index); });
    } else {
      cv_.notify_one();
    }
    return true;
  }

  // Drops queued jobs, joins idle threads and leaves those still running a job to end by
  // themselves.
  void stop() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    std::vector<char> busy;
    {
      std::lock_guard l(m_);
      stop_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
      busy = busy_;
    }
    cv_.notify_all();
    dropped.clear();
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (busy[i] || threads[i].get_id() == std::this_thread::get_id()) {
        threads[i].detach();
      } else {
        threads[i].join();
      }
    }
  }

 private:
  void work(std::size_t index) {
    std::unique_lock l(m_);
    for (;;) {
      ++idle_;
      cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      if (stop_) return;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      busy_[index] = true;
      l.unlock();
      try {
        job();
      } catch (...) {
        // Jobs catch their own exceptions; nothing may end this thread.
      }
      job = nullptr;
      l.lock();
      if (index < busy_.size()) busy_[index] = false;
    }
  }

  std::shared_ptr<asio::io_context> io_;
  std::vector<std::shared_ptr<asio::io_context>> also_;
  const unsigned max_threads_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<char> busy_;
  std::size_t idle_ = 0;
  bool stop_ = false;
};

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// Runs `io` on the calling thread until it runs out of work or is stopped, then counts
// the thread out of `running`.
void serve(asio::io_context& io, const char* what, std::mutex& m, std::condition_variable& cv, unsigned& running) {
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::exception& e) {
      spdlog::error("{}: {}", what, e.what());
    } catch (...) {
      spdlog::error("{}: unknown exception", what);
    }
  }
  {
    std::lock_guard l(m);
    --running;
  }
  cv.notify_all();
}

void join_or_detach(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

}  // namespace

struct Runtime::Impl {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  std::optional<WorkGuard> guard{asio::make_work_guard(*io)};
  std::vector<std::thread> workers;
  std::mutex m;
  std::condition_variable cv;
  unsigned running = 0;  // threads serving `io` or `io_thread_io`, under m
  std::shared_ptr<BlockingPool> pool;
  std::shared_ptr<TaskRegistry> tasks = std::make_shared<TaskRegistry>();
  std::atomic<bool> stopping{false};

  // The I/O thread, started by the first io_thread() call; under m.
  std::shared_ptr<asio::io_context> io_thread_io;
  std::optional<WorkGuard> io_thread_guard;
  std::thread io_thread_runner;

  // The I/O thread's executor, the thread started on the first call. Empty when it
  // cannot be had: shutdown() began before it ever ran, or the system refused what it
  // needs (the caller then does without it).
  std::optional<asio::any_io_executor> io_thread() {
    std::lock_guard l(m);
    if (io_thread_io) return asio::any_io_executor(io_thread_io->get_executor());
    if (stopping.load()) return std::nullopt;
    try {
      auto io = std::make_shared<asio::io_context>(1);  // served by one thread
      // The reactor and the socket and timer services take descriptors when first used:
      // made now, a task on the thread never fails for want of them.
      {
        asio::ip::tcp::socket socket(*io);
        asio::steady_timer timer(*io);
      }
      pool->keep_alive(io);
      WorkGuard guard = asio::make_work_guard(*io);
      ++running;
      try {
        io_thread_runner = std::thread([this, raw = io.get()] { serve(*raw, "I/O thread", m, cv, running); });
      } catch (...) {
        --running;
        throw;
      }
      io_thread_guard.emplace(std::move(guard));
      io_thread_io = std::move(io);
    } catch (const std::exception& e) {
      spdlog::warn("I/O thread not started: {}", e.what());
      return std::nullopt;
    }
    return asio::any_io_executor(io_thread_io->get_executor());
  }

  std::shared_ptr<detail::TaskState> launch(asio::awaitable<void> task) {
    return launch(std::move(task), asio::make_strand(*io));
  }

  std::shared_ptr<detail::TaskState> launch(asio::awaitable<void> task, asio::any_io_executor executor) {
    auto state = std::make_shared<detail::TaskState>(std::move(executor));
    if (!tasks->add(state)) {
      state->end();
      return state;
    }
    asio::co_spawn(*state->executor, std::move(task),
                   asio::bind_cancellation_slot(state->signal.slot(), [state, tasks = tasks](std::exception_ptr e) {
                     state->end();
                     tasks->remove(state);
                     log_task_end(e);
                   }));
    return state;
  }
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  impl_->pool = std::make_shared<BlockingPool>(impl_->io, blocking_threads);
  impl_->running = workers;
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back(
        [impl = impl_.get()] { serve(*impl->io, "run time worker", impl->m, impl->cv, impl->running); });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return impl_->io->get_executor(); }

void Runtime::spawn(asio::awaitable<void> task) { impl_->launch(std::move(task)); }

TaskHandle Runtime::start(asio::awaitable<void> task) { return TaskHandle(impl_->launch(std::move(task))); }

void Runtime::spawn_on_io_thread(asio::awaitable<void> task) {
  // After shutdown() has begun the registry drops the task; any executor will do for that.
  auto executor = impl_->io_thread();
  impl_->launch(std::move(task), executor ? *executor : asio::any_io_executor(impl_->io->get_executor()));
}

asio::any_io_executor Runtime::io_thread_executor() {
  auto executor = impl_->io_thread();
  return executor ? *executor : asio::any_io_executor(impl_->io->get_executor());
}

asio::awaitable<void> Runtime::sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

bool Runtime::stopping() const { return impl_->stopping.load(); }

bool Runtime::post_blocking(std::function<void()> job) {
  if (impl_->stopping.load()) return false;
  return impl_->pool->post(std::move(job));
}

void Runtime::shutdown() {
  Impl& impl = *impl_;
  if (impl.stopping.exchange(true)) return;

  for (const auto& task : impl.tasks->close()) task->cancel(task);
  std::shared_ptr<asio::io_context> io_thread_io;
  {
    std::unique_lock l(impl.m);
    impl.guard.reset();
    impl.io_thread_guard.reset();
    io_thread_io = impl.io_thread_io;
    impl.cv.wait_for(l, kShutdownGrace, [&] { return impl.running == 0; });
  }
  impl.io->stop();
  if (io_thread_io) io_thread_io->stop();
  for (std::thread& t : impl.workers) join_or_detach(t);
  impl.workers.clear();
  join_or_detach(impl.io_thread_runner);
  impl.pool->stop();
  for (const auto& task : impl.tasks->take_all()) task->end();
}

}  // namespace zorvanel
