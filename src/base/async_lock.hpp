// Locks for tasks of the run time. Waiting for one holds no thread; waiters are served
// in the order they came. A waiting task that is cancelled leaves the queue and its wait
// ends with asio::error::operation_aborted.
//
//   AsyncSemaphore downloads(4);            // at most four at a time
//   auto permit = co_await downloads.acquire();
//   ... // released when permit goes out of scope
//
// The lock object must outlive the tasks waiting on it; a permit or guard that outlives
// its lock releases nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

namespace zorvanel {

class AsyncSemaphore {
 public:
  struct State;

  // One unit taken from the semaphore, given back when destroyed or on release().
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    void release();
    bool held() const { return !state_.expired(); }

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::weak_ptr<State> state) : state_(std::move(state)) {}
    std::weak_ptr<State> state_;
  };

  explicit AsyncSemaphore(std::size_t permits);
  ~AsyncSemaphore();  // tasks still waiting are destroyed unresumed
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  asio::awaitable<Permit> acquire();
  // A permit when one is free and nobody waits, nothing otherwise.
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  std::shared_ptr<State> state_;
};

// A mutual exclusion lock for tasks: the process-wide locks of the modules.
//
//   AsyncMutex lock;
//   auto guard = co_await lock.lock();
class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;

  asio::awaitable<Guard> lock() { return sem_.acquire(); }
  std::optional<Guard> try_lock() { return sem_.try_acquire(); }
  bool locked() const { return sem_.available() == 0; }

 private:
  AsyncSemaphore sem_{1};
};

}  // namespace zorvanel
