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
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <spdlog/spdlog.h>

namespace zorvanel {

namespace {

// How long shutdown() lets tasks end by themselves after cancelling them.
constexpr std::chrono::milliseconds kShutdownGrace{1000};

using IoStrand = asio::strand<asio::io_context::executor_type>;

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

// One task: its strand (every step of the task runs on it, so the cancellation signal is
// only ever touched there) and whether it has ended. A strand must not outlive its
// io_context, while a handle may outlive the run time: the strand is dropped when the task
// ends or the run time shuts down, under the lock that cancel() posts under.
struct TaskState {
  explicit TaskState(asio::io_context& io) : strand(asio::make_strand(io)) {}

  std::mutex m;
  std::optional<IoStrand> strand;
  asio::cancellation_signal signal;
  std::atomic<bool> done{false};

  void cancel(const std::shared_ptr<TaskState>& self) {
    std::lock_guard l(m);
    if (done.load() || !strand) return;
    asio::post(*strand, [self] { self->signal.emit(asio::cancellation_type::all); });
  }

  void end() {
    std::lock_guard l(m);
    done = true;
    strand.reset();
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
// io_context alive: a job abandoned at shutdown still posts its result there when it ends,
// and a posted handler is only ever destroyed by a live io_context.
class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  BlockingPool(std::shared_ptr<asio::io_context> io, unsigned max_threads)
      : io_(std::move(io)), max_threads_(std::max(1u, max_threads)) {}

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
  const unsigned max_threads_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<char> busy_;
  std::size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace

struct Runtime::Impl {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
      asio::make_work_guard(*io)};
  std::vector<std::thread> workers;
  std::mutex m;
  std::condition_variable cv;
  unsigned running = 0;
  std::shared_ptr<BlockingPool> pool;
  std::shared_ptr<TaskRegistry> tasks = std::make_shared<TaskRegistry>();
  std::atomic<bool> stopping{false};

  std::shared_ptr<detail::TaskState> launch(asio::awaitable<void> task) {
    auto state = std::make_shared<detail::TaskState>(*io);
    if (!tasks->add(state)) {
      state->end();
      return state;
    }
    asio::co_spawn(*state->strand, std::move(task),
                   asio::bind_cancellation_slot(
                       state->signal.slot(),
                       [state, tasks = tasks](std::exception_ptr e) {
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
    impl_->workers.emplace_back([impl = impl_.get()] {
      for (;;) {
        try {
          impl->io->run();
          break;
        } catch (const std::exception& e) {
          spdlog::error("run time worker: {}", e.what());
        } catch (...) {
          spdlog::error("run time worker: unknown exception");
        }
      }
      {
        std::lock_guard l(impl->m);
        --impl->running;
      }
      impl->cv.notify_all();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return impl_->io->get_executor(); }

void Runtime::spawn(asio::awaitable<void> task) { impl_->launch(std::move(task)); }

TaskHandle Runtime::start(asio::awaitable<void> task) {
  return TaskHandle(impl_->launch(std::move(task)));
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
  impl.guard.reset();
  {
    std::unique_lock l(impl.m);
    impl.cv.wait_for(l, kShutdownGrace, [&] { return impl.running == 0; });
  }
  impl.io->stop();
  for (std::thread& t : impl.workers) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  impl.workers.clear();
  impl.pool->stop();
  for (const auto& task : impl.tasks->take_all()) task->end();
}

}  // namespace zorvanel
