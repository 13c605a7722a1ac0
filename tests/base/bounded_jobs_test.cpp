#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_jobs.hpp"
#include "base/runtime.hpp"

namespace zorvanel {
namespace {

using namespace std::chrono_literals;

// Waits (outside the run time) until pred holds; the guard only ends a test that would hang.
template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Jobs that wait at a gate the test opens, recording how many run at once.
struct Gate {
  std::mutex m;
  std::condition_variable_any cv;
  std::set<std::size_t> open;
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most{0};

  // Runs job i: counted, then held until the test opens its gate or the run stops it.
  bool pass(std::size_t i, const std::stop_token& stop) {
    ++started;
    const std::size_t now = ++running;
    for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::unique_lock lock(m);
    const bool opened = cv.wait(lock, stop, [&] { return open.contains(i); });
    --running;
    return opened;
  }
  void let(std::size_t i) {
    {
      std::lock_guard lock(m);
      open.insert(i);
    }
    cv.notify_all();
  }
};

TEST(BoundedJobs, AtMostNAtATimeWithTheResultsInInputOrder) {
  Runtime rt(2, 8);
  EXPECT_TRUE(rt.block_on(run_jobs<int>(rt, 0, {3}, OnFailure::RunAll,
                                        [](std::size_t, const std::stop_token&) { return Result<int>(0); }))
                  .empty());

  Gate gate;
  auto job = [&](std::size_t i, const std::stop_token& stop) -> Result<int> {
    if (!gate.pass(i, stop)) return fail("stopped");
    return static_cast<int>(i * i);
  };
  auto run =
      std::async(std::launch::async, [&] { return rt.block_on(run_jobs<int>(rt, 10, {3}, OnFailure::RunAll, job)); });
  ASSERT_TRUE(eventually([&] { return gate.running == 3; }));
  EXPECT_EQ(gate.started.load(), 3u);  // the fourth waits for one of them to end
  // Opened last first: the results still come in input order.
  for (std::size_t i = 10; i-- > 0;) gate.let(i);
  const std::vector<Result<int>> results = run.get();
  ASSERT_EQ(results.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(results[i]) << i;
    EXPECT_EQ(*results[i], static_cast<int>(i * i));
  }
  EXPECT_EQ(gate.most.load(), 3u);
  rt.shutdown();
}

// Jobs 0 to 3 start together; job 3 fails at once, job 1 once job 3 has failed, and jobs 0
// and 2 succeed after that: the first failure in input order is job 1's.
TEST(BoundedJobs, FirstFailureInInputOrderOrEveryFailure) {
  struct Case {
    OnFailure on_failure;
    std::size_t results;
  };
  for (const Case& c : {Case{OnFailure::StopAtFirst, 2}, Case{OnFailure::RunAll, 8}}) {
    Runtime rt(2, 8);
    std::atomic<std::size_t> started{0};
    std::atomic<bool> three_failed{false};
    std::atomic<bool> one_failed{false};
    auto job = [&](std::size_t i, const std::stop_token&) -> Result<std::size_t> {
      ++started;
      if (i == 3) {
        three_failed = true;
        return fail("three");
      }
      if (i == 1) {
        while (!three_failed) std::this_thread::yield();
        one_failed = true;
        return fail("one");
      }
      while (i < 3 && !one_failed) std::this_thread::yield();
      return i;
    };
    const auto results = rt.block_on(run_jobs<std::size_t>(rt, 8, {4}, c.on_failure, job));
    ASSERT_EQ(results.size(), c.results);
    EXPECT_TRUE(results[0]);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error(), "one");
    if (c.on_failure == OnFailure::RunAll) {
      EXPECT_EQ(results[3].error(), "three");
      for (std::size_t i : {0u, 2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(*results[i], i);
    }
    if (c.on_failure == OnFailure::RunAll) {
      EXPECT_EQ(started.load(), 8u);
    }
    rt.shutdown();
  }
  // Stopping at the first failure, no job after a failed one starts.
  Runtime rt(2, 8);
  std::atomic<std::size_t> started{0};
  auto one_fails = [&](std::size_t i, const std::stop_token&) -> Status {
    ++started;
    if (i == 1) return fail("one");
    return {};
  };
  EXPECT_EQ(rt.block_on(run_jobs<void>(rt, 5, {1}, OnFailure::StopAtFirst, one_fails)).size(), 2u);
  EXPECT_EQ(started.load(), 2u);
}

TEST(BoundedJobs, ACancelledRunStartsNothingMoreAndStopsItsJobs) {
  Runtime rt(2, 8);
  Gate gate;
  std::atomic<bool> ended{false};
  auto task = [&]() -> asio::awaitable<void> {
    auto job = [&](std::size_t i, const std::stop_token& stop) -> Status {
      if (!gate.pass(i, stop)) return fail("stopped");
      return {};
    };
    (void)co_await run_jobs<void>(rt, 5, {2}, OnFailure::RunAll, job);
    ended = true;
  };
  TaskHandle handle = rt.start(task());
  ASSERT_TRUE(eventually([&] { return gate.running == 2; }));
  handle.cancel();
  ASSERT_TRUE(eventually([&] { return handle.finished(); }));
  // The task ends only once both jobs, seeing their stop token, have ended.
  EXPECT_EQ(gate.running.load(), 0u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(gate.started.load(), 2u);
  rt.shutdown();
}

// Ordered taking: six jobs that end at once, two at a time, at most three not taken yet.
TEST(BoundedJobs, TakenInOrderWithABoundedLeadAndWhatIsNotTakenDiscarded) {
  Runtime rt(2, 8);
  std::atomic<std::size_t> started{0};
  std::mutex m;
  std::vector<int> discarded;
  std::promise<void> taken_one;
  std::promise<void> go_on;
  auto task = [&]() -> asio::awaitable<void> {
    OrderedJobs<int> run(
        rt, 6, {2, 3},
        [&](std::size_t i, const std::stop_token&) {
          ++started;
          return static_cast<int>(i);
        },
        [&](int& v) {
          std::lock_guard lock(m);
          discarded.push_back(v);
        });
    std::optional<int> first = co_await run.next();
    EXPECT_EQ(first, 0);
    taken_one.set_value();
    go_on.get_future().wait();
    co_await run.close();
  };
  auto running = std::async(std::launch::async, [&] { rt.block_on(task()); });
  ASSERT_TRUE(eventually([&] { return started == 4; }));  // 0 taken, 1 to 3 waiting
  taken_one.get_future().wait();
  go_on.set_value();
  running.get();
  EXPECT_EQ(started.load(), 4u);
  std::sort(discarded.begin(), discarded.end());
  EXPECT_EQ(discarded, (std::vector<int>{1, 2, 3}));
  rt.shutdown();
}

TEST(BoundedJobs, AResultOfACancelledTakerIsDiscardedWhenItsJobEnds) {
  Runtime rt(2, 8);
  Gate gate;
  std::atomic<int> discarded{-1};
  auto task = [&]() -> asio::awaitable<void> {
    OrderedJobs<int> run(
        rt, 1, {1},
        [&](std::size_t i, const std::stop_token& stop) {
          gate.pass(i, stop);
          return 7;
        },
        [&](int& v) { discarded = v; });
    (void)co_await run.next();
  };
  TaskHandle handle = rt.start(task());
  ASSERT_TRUE(eventually([&] { return gate.running == 1; }));
  handle.cancel();
  ASSERT_TRUE(eventually([&] { return handle.finished(); }));
  EXPECT_TRUE(eventually([&] { return discarded == 7; }));
  rt.shutdown();
}

}  // namespace
}  // namespace zorvanel
