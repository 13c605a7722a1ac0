/*
 * Tests the coroutine run time: tasks spawned or started on its workers, work moved to other
 * threads with blocking and try_blocking, cancellation through TaskHandle, the async mutex and
 * semaphore, the separate I/O thread, and shutdown. Each test builds its own Runtime and waits
 * through promises, atomics or block_on, with kGuard bounding each wait so a broken run time fails
 * instead of hanging. Coroutine lambdas take their state as parameters and are called at once, so
 * the coroutine frame holds the references; captures in a temporary lambda would be gone while the
 * coroutine still runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "base/async_lock.hpp"
#include "result/result.hpp"
#include "base/runtime.hpp"

namespace zorvanel {
namespace {

using namespace std::chrono_literals;

// Thirty seconds, used both by eventually and by the future waits.
constexpr auto kGuard = 30s;  // generous: only ends a test that would otherwise hang

// Waits (outside the run time) until pred holds or the guard time has passed.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Cancellation is seen as a std::system_error carrying asio's operation_aborted code.
bool is_aborted(const std::system_error& e) { return e.code() == asio::error::operation_aborted; }

TEST(Runtime, ManyConcurrentTasksAllRun) {
  Runtime rt(4, 4);
  constexpr int kTasks = 2000;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    // Sleeps of 0 to 49 microseconds make the tasks finish out of order; the task that brings done
    // to kTasks is the one that fulfils the promise.
    rt.spawn([](Runtime& rt, int i, std::atomic<int>& done, std::promise<void>& all) -> asio::awaitable<void> {
      co_await rt.sleep(std::chrono::microseconds(i % 50));
      if (++done == kTasks) all.set_value();
    }(rt, i, done, all));
  }
  ASSERT_EQ(all.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(done.load(), kTasks);
}

TEST(Runtime, BlockingWorkDeliversItsResultOffTheWorkers) {
  Runtime rt(2, 2);
  auto task = [](Runtime& rt) -> asio::awaitable<std::string> {
    std::thread::id worker = std::this_thread::get_id();
    // A result type without a default value, and one that can only be moved.
    Result<int> r = co_await rt.blocking([] { return Result<int>(fail("disk gone")); });
    // The move-only result proves the value is moved back; the bool records that the work ran on a
    // thread other than the awaiting worker.
    auto owned =
        co_await rt.blocking([worker] { return std::make_unique<bool>(std::this_thread::get_id() != worker); });
    co_await rt.blocking([] {});  // void work
    // "disk gone elsewhere" is expected: the error text of the first result plus the thread check.
    co_return r.error() + (*owned ? " elsewhere" : " on the worker");
  };
  EXPECT_EQ(rt.block_on(task(rt)), "disk gone elsewhere");
}

TEST(Runtime, ExceptionFromBlockingWorkReachesTheTask) {
  Runtime rt(2, 2);
  auto task = [](Runtime& rt) -> asio::awaitable<std::string> {
    try {
      co_await rt.blocking([]() -> int { throw std::runtime_error("hash failed"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  };
  EXPECT_EQ(rt.block_on(task(rt)), "hash failed");
}

// try_blocking passes a value or a Result error through, turns an exception into "background task
// failed", and prefixes "name: " when a job name is given.
TEST(Runtime, TryBlockingAnswersTheWorksResultOrNamesTheJobsFailure) {
  Runtime rt(2, 2);
  auto task = [](Runtime& rt) -> asio::awaitable<std::vector<std::string>> {
    auto value = [] { return Result<std::string>("read"); };
    auto refused = [] { return Result<std::string>(fail("disk gone")); };
    auto thrown = []() -> Result<std::string> { throw std::runtime_error("hash failed"); };
    // Each made before it is awaited: the job's name is a string.
    auto jobs = std::vector<asio::awaitable<Result<std::string>>>();
    jobs.push_back(rt.try_blocking(value));
    jobs.push_back(rt.try_blocking(refused, "unpack"));
    jobs.push_back(rt.try_blocking(thrown));
    jobs.push_back(rt.try_blocking(thrown, "unpack"));
    std::vector<std::string> texts;
    for (auto& job : jobs) {
      Result<std::string> a = co_await std::move(job);
      // Awaited one by one in push order, so the texts line up with the expected list.
      texts.push_back(a ? "value " + *a : "error " + a.error());
    }
    co_return texts;
  };
  const std::vector<std::string> expected = {"value read", "error disk gone", "error background task failed",
                                             "error unpack: background task failed"};
  EXPECT_EQ(rt.block_on(task(rt)), expected);
}

// An exception escaping a started or spawned task ends only that task; a later block_on still
// works, and block_on passes its own task's exception to the caller.
TEST(Runtime, ExceptionEscapingATaskIsSwallowed) {
  Runtime rt(2, 2);
  TaskHandle failing = rt.start([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  rt.spawn([]() -> asio::awaitable<void> {
    throw 42;
    co_return;
  }());
  // finished() turning true shows the failing task was ended rather than left hanging.
  ASSERT_TRUE(eventually([&] { return failing.finished(); }));
  // The run time still works.
  auto task = [](Runtime& rt) -> asio::awaitable<int> { co_return co_await rt.blocking([] { return 7; }); };
  EXPECT_EQ(rt.block_on(task(rt)), 7);
  EXPECT_THROW(rt.block_on([]() -> asio::awaitable<int> {
    throw std::logic_error("to the caller");
    co_return 0;
  }()),
               std::logic_error);
}

// One cancel aborts the sleep in progress and each later one, so all three waits throw at once and
// the task ends instead of sleeping a day.
TEST(Runtime, CancelEndsATaskWaitingOnATimerAndEveryLaterWait) {
  Runtime rt(2, 2);
  std::atomic<int> aborted{0};
  std::promise<void> waiting;
  TaskHandle h =
      rt.start([](Runtime& rt, std::atomic<int>& aborted, std::promise<void>& waiting) -> asio::awaitable<void> {
        waiting.set_value();
        for (int i = 0; i < 3; ++i) {  // a task that shrugs off the first cancellation
          try {
            co_await rt.sleep(24h);
          } catch (const std::system_error& e) {
            if (is_aborted(e)) ++aborted;
          }
        }
      }(rt, aborted, waiting));
  // Waiting here ensures the task has started before cancel is called; it may not yet be inside
  // the sleep.
  waiting.get_future().wait();
  EXPECT_FALSE(h.finished());
  h.cancel();
  ASSERT_TRUE(eventually([&] { return h.finished(); }));
  // Three aborted waits from a single cancel.
  EXPECT_EQ(aborted.load(), 3);
  h.cancel();  // after the end: nothing happens

  // A default handle counts as finished, and cancelling it does nothing.
  TaskHandle none;
  EXPECT_TRUE(none.finished());
  none.cancel();
}

// A cancel that comes while blocking work runs does not cut that work short: the task resumes
// after it, then its next wait is aborted.
TEST(Runtime, CancelledTaskAwaitingBlockingWorkStopsAfterIt) {
  Runtime rt(2, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> reached_sleep{false};
  TaskHandle h = rt.start([](Runtime& rt, std::shared_future<void> released, std::promise<void>& started,
                             std::atomic<bool>& reached_sleep) -> asio::awaitable<void> {
    auto work = [released, &started] {
      started.set_value();
      released.wait();
    };
    co_await rt.blocking(std::move(work));
    reached_sleep = true;
    co_await rt.sleep(24h);
  }(rt, released, started, reached_sleep));
  started.get_future().wait();
  // Cancel comes before the release, so it is already pending when the blocking work completes.
  h.cancel();
  release.set_value();
  ASSERT_TRUE(eventually([&] { return h.finished(); }));
  // The task got past the blocking work before the pending cancel ended it at the sleep.
  EXPECT_TRUE(reached_sleep.load());
}

// Two hundred tasks on four threads each hold the lock across a sleep; the peak count of holders
// must stay 1.
TEST(Runtime, AsyncMutexLetsOneTaskIn) {
  Runtime rt(4, 4);
  AsyncMutex mutex;
  constexpr int kTasks = 200;
  std::atomic<int> inside{0}, most{0}, done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([](Runtime& rt, AsyncMutex& mutex, std::atomic<int>& inside, std::atomic<int>& most,
                std::atomic<int>& done, std::promise<void>& all) -> asio::awaitable<void> {
      {
        auto guard = co_await mutex.lock();
        int now = ++inside;
        int seen = most.load();
        // Raises most to now unless another task already recorded a higher peak; a failed
        // compare_exchange_weak reloads seen and the loop checks again.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await rt.sleep(10us);  // give up the thread while holding the lock
        --inside;
      }
      if (++done == kTasks) all.set_value();
    }(rt, mutex, inside, most, done, all));
  }
  ASSERT_EQ(all.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(mutex.locked());
}

// A waiter cancelled while queued leaves with operation_aborted, never gets the lock, and is
// skipped when the lock is released.
TEST(Runtime, CancelledLockWaiterLeavesTheQueue) {
  Runtime rt(2, 2);
  AsyncMutex mutex;
  // try_lock succeeds only on a free mutex; its result holds the lock until reset.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  std::atomic<bool> aborted{false}, got_lock{false};
  TaskHandle waiter =
      rt.start([](AsyncMutex& mutex, std::atomic<bool>& aborted, std::atomic<bool>& got_lock) -> asio::awaitable<void> {
        try {
          auto guard = co_await mutex.lock();
          got_lock = true;
        } catch (const std::system_error& e) {
          aborted = is_aborted(e);
        }
      }(mutex, aborted, got_lock));
  std::promise<void> second_got;
  rt.spawn([](AsyncMutex& mutex, std::promise<void>& second_got) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    second_got.set_value();
  }(mutex, second_got));

  // The waiter is cancelled while the lock is still held, so it can only be queued or not yet
  // started.
  waiter.cancel();
  ASSERT_TRUE(eventually([&] { return waiter.finished(); }));
  EXPECT_TRUE(aborted.load());
  EXPECT_FALSE(got_lock.load());
  held.reset();  // the unit goes to the next waiter, not to the cancelled one
  ASSERT_EQ(second_got.get_future().wait_for(kGuard), std::future_status::ready);
  // Polled, because the second task releases its guard only after setting the promise.
  ASSERT_TRUE(eventually([&] { return !mutex.locked(); }));
}

// At most 3 of 60 tasks hold a permit at once, and all permits come back at the end.
TEST(Runtime, SemaphoreBoundsConcurrentHolders) {
  Runtime rt(4, 4);
  AsyncSemaphore sem(3);
  constexpr int kTasks = 60;
  std::atomic<int> inside{0}, most{0}, done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([](Runtime& rt, AsyncSemaphore& sem, std::atomic<int>& inside, std::atomic<int>& most,
                std::atomic<int>& done, std::promise<void>& all) -> asio::awaitable<void> {
      {
        auto permit = co_await sem.acquire();
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await rt.sleep(100us);
        --inside;
      }
      if (++done == kTasks) all.set_value();
    }(rt, sem, inside, most, done, all));
  }
  ASSERT_EQ(all.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(sem.available(), 3u);

  std::vector<AsyncSemaphore::Permit> taken;
  // With none held, three try_acquire calls succeed and a fourth fails; dropping one permit makes
  // one available again.
  for (int i = 0; i < 3; ++i) taken.push_back(std::move(*sem.try_acquire()));
  EXPECT_FALSE(sem.try_acquire());
  taken.pop_back();
  EXPECT_TRUE(sem.try_acquire());
}

TEST(Runtime, AFreePermitIsTakenWithoutGivingUpTheThread) {
  // One worker: a task that gave up its thread would let the one it started run first.
  Runtime rt(1, 1);
  AsyncSemaphore sem(1);
  auto task = [](Runtime& rt, AsyncSemaphore& sem) -> asio::awaitable<bool> {
    auto other_ran = std::make_shared<std::atomic<bool>>(false);
    // Queued on the single worker; it can run only when the task gives up the thread.
    asio::post(rt.executor(), [other_ran] { *other_ran = true; });
    auto permit = co_await sem.acquire();
    // True only if acquire finished without suspending and the permit is held.
    co_return !other_ran->load() && permit.held();
  };
  EXPECT_TRUE(rt.block_on(task(rt, sem)));
  EXPECT_EQ(sem.available(), 1u);
}

// Tasks spawned on the I/O thread start, resume after a sleep and resume after blocking work all
// on one thread, which is not the worker block_on ran on.
TEST(Runtime, IoThreadTasksRunOnOneThreadOfTheirOwn) {
  Runtime rt(2, 2);
  const std::thread::id worker =
      rt.block_on([]() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  constexpr int kTasks = 20;
  std::mutex m;
  std::vector<std::thread::id> seen;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn_on_io_thread([](Runtime& rt, std::mutex& m, std::vector<std::thread::id>& seen, std::atomic<int>& done,
                             std::promise<void>& all) -> asio::awaitable<void> {
      auto note = [&] {
        std::lock_guard l(m);
        seen.push_back(std::this_thread::get_id());
      };
      note();
      co_await rt.sleep(10us);
      note();
      co_await rt.blocking([] {});  // the result comes back to the I/O thread
      note();
      if (++done == kTasks) all.set_value();
    }(rt, m, seen, done, all));
  }
  ASSERT_EQ(all.get_future().wait_for(kGuard), std::future_status::ready);
  // Three ids per task, all equal to the first.
  ASSERT_EQ(seen.size(), 3u * kTasks);
  EXPECT_NE(seen[0], worker);
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](std::thread::id id) { return id == seen[0]; }));
}

// shutdown aborts a sleeping I/O-thread task and returns well within 10 seconds; a task spawned
// there afterwards never starts, not even when the run time is destroyed.
TEST(Runtime, ShutdownCancelsIoThreadTasks) {
  auto rt = std::make_unique<Runtime>(2, 2);
  std::promise<void> sleeping;
  std::atomic<bool> aborted{false};
  rt->spawn_on_io_thread(
      [](Runtime& rt, std::promise<void>& sleeping, std::atomic<bool>& aborted) -> asio::awaitable<void> {
        sleeping.set_value();
        try {
          co_await rt.sleep(24h);
        } catch (const std::system_error& e) {
          aborted = is_aborted(e);
        }
      }(*rt, sleeping, aborted));
  sleeping.get_future().wait();
  auto before = std::chrono::steady_clock::now();
  rt->shutdown();
  // Ten seconds marks a prompt return, far below the day-long sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_TRUE(aborted.load());

  std::atomic<bool> ran{false};
  rt->spawn_on_io_thread([](std::atomic<bool>& ran) -> asio::awaitable<void> {
    ran = true;
    co_return;
  }(ran));
  rt.reset();
  EXPECT_FALSE(ran.load());  // dropped unstarted after shutdown
}

// shutdown ends started tasks promptly, even one still awaiting blocking work that has not ended,
// and afterwards refuses new work.
TEST(Runtime, ShutdownReturnsPromptlyWhileDetachedTasksWait) {
  auto rt = std::make_unique<Runtime>(2, 2);
  std::promise<void> release_job;
  std::shared_future<void> job_released = release_job.get_future().share();
  std::promise<void> sleeping, job_running;
  // One task asleep for a day, one awaiting blocking work that will not end before the
  // shutdown, one plain detached sleeper.
  TaskHandle sleeper = rt->start([](Runtime& rt, std::promise<void>& sleeping) -> asio::awaitable<void> {
    sleeping.set_value();
    co_await rt.sleep(24h);
  }(*rt, sleeping));
  TaskHandle stuck = rt->start(
      [](Runtime& rt, std::shared_future<void> job_released, std::promise<void>& job_running) -> asio::awaitable<void> {
        auto work = [job_released, &job_running] {
          job_running.set_value();
          job_released.wait();
        };
        co_await rt.blocking(std::move(work));
      }(*rt, job_released, job_running));
  rt->spawn([](Runtime& rt) -> asio::awaitable<void> { co_await rt.sleep(24h); }(*rt));
  sleeping.get_future().wait();
  job_running.get_future().wait();

  auto before = std::chrono::steady_clock::now();
  rt->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  // stopping() stays true after shutdown has returned.
  EXPECT_TRUE(rt->stopping());
  EXPECT_TRUE(sleeper.finished());
  EXPECT_TRUE(stuck.finished());

  // After shutdown nothing new runs; a caller waiting on such a task is not left hanging.
  EXPECT_THROW(rt->block_on([]() -> asio::awaitable<int> { co_return 1; }()), std::future_error);
  // Destroying the run time returns before the job is released, so destruction does not wait for
  // that job; otherwise the test would hang here.
  rt.reset();
  release_job.set_value();  // the abandoned job ends after its run time is gone
  sleeper.cancel();         // a handle outliving its run time is harmless
}

}  // namespace
}  // namespace zorvanel
