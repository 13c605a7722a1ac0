// The main thread's queue without a window: turns, the order of the work handed over, the
// gathering of events up to the next other job, and nothing stranded between turns.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/detail/turn_queue.hpp"
#include "support/log_capture.hpp"

namespace zorvanel::shell {
namespace {

using Log = std::vector<std::string>;

TEST(TurnQueue, EventsGoOutBeforeTheJobHandedOverAfterThemAndAtTheTurnsEnd) {
  Log log;
  int wakes = 0;
  TurnQueue turns([&] { ++wakes; });
  auto note = [&](std::string what) { return [&log, what] { log.push_back(what); }; };
  EXPECT_TRUE(turns.post(note("event 1"), true));
  EXPECT_TRUE(turns.post(note("event 2"), true));
  EXPECT_TRUE(turns.post(note("reply")));
  EXPECT_TRUE(turns.post(note("event 3"), true));
  EXPECT_EQ(wakes, 1) << "only the job that found the queue empty wakes the loop";
  EXPECT_TRUE(turns.waiting());

  turns.run_turn([&] { log.push_back("flush"); });
  EXPECT_EQ(log, (Log{"event 1", "event 2", "flush", "reply", "event 3", "flush"}));
  EXPECT_FALSE(turns.waiting());
  EXPECT_FALSE(turns.in_turn());
}

TEST(TurnQueue, WorkHandedOverDuringATurnWaitsForTheNextOneAndAsksForIt) {
  Log log;
  int wakes = 0;
  TurnQueue turns([&] { ++wakes; });
  turns.post(
      [&] {
        EXPECT_TRUE(turns.in_turn());
        log.push_back("first");
        turns.post([&] { log.push_back("second"); }, true);
      },
      true);
  turns.run_turn([&] { log.push_back("flush"); });
  EXPECT_EQ(log, (Log{"first", "flush"}));
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(turns.waiting());
  turns.run_turn([&] { log.push_back("flush"); });
  EXPECT_EQ(log, (Log{"first", "flush", "second", "flush"}));
}

// A job that throws (or a delivery that does) is logged and loses only itself: the jobs
// behind it in the turn still run (a page's answer among them) and the next turn comes.
TEST(TurnQueue, AJobThatThrowsLosesOnlyItselfAndTheQueueGoesOn) {
  test::LogCapture captured;
  Log log;
  int wakes = 0;
  bool flush_throws = false;
  TurnQueue turns([&] { ++wakes; });
  auto flush = [&] {
    log.push_back("flush");
    if (std::exchange(flush_throws, false)) throw std::runtime_error("no script");
  };
  turns.post([&] { log.push_back("event"); }, true);
  turns.post([] { throw std::runtime_error("job broke"); });
  turns.post([&] { log.push_back("reply"); });
  turns.run_turn(flush);
  EXPECT_EQ(log, (Log{"event", "flush", "flush", "reply", "flush"}));
  EXPECT_FALSE(turns.in_turn()) << "the turn is over";
  EXPECT_EQ(captured.containing("a job of the main thread failed error=\"job broke\"").size(), 1u);

  log.clear();
  flush_throws = true;
  EXPECT_TRUE(turns.post([&] { log.push_back("later reply"); }));
  EXPECT_EQ(wakes, 2) << "the next job finds the queue empty and wakes the loop";
  turns.run_turn(flush);
  EXPECT_EQ(log, (Log{"flush", "later reply", "flush"}));
  EXPECT_FALSE(turns.in_turn());
  EXPECT_EQ(captured.containing("delivering the events of a turn failed error=\"no script\"").size(), 1u);
}

// Four threads hand over bursts of events while the main thread runs a turn for every
// wake, as the host's loop does; events are gathered as the bridge gathers them and
// delivered at the flushes. Every event arrives once, each thread's in its order.
TEST(TurnQueue, BurstsFromSeveralThreadsAcrossTurnsArriveWholeAndInOrder) {
  constexpr int kThreads = 4, kEvents = 20000;
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  bool done = false;
  TurnQueue turns([&] {
    std::lock_guard lock(mutex);
    ++wakes;
    woken.notify_one();
  });

  std::vector<std::pair<int, int>> gathered, delivered;  // (thread, number); main thread only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) turns.post([&gathered, t, i] { gathered.emplace_back(t, i); }, true);
    });
  }
  std::thread joiner([&] {
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex);
    done = true;
    woken.notify_one();
  });

  int turns_run = 0;
  auto flush = [&] {
    delivered.insert(delivered.end(), gathered.begin(), gathered.end());
    gathered.clear();
  };
  for (;;) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(woken.wait_for(lock, std::chrono::minutes(2), [&] { return wakes > turns_run || done; }));
    if (wakes == turns_run) break;  // done, and every wake has had its turn
    ++turns_run;
    lock.unlock();
    turns.run_turn(flush);
  }
  joiner.join();

  EXPECT_FALSE(turns.waiting()) << "a wake's turn left work behind";
  EXPECT_TRUE(gathered.empty());
  ASSERT_EQ(delivered.size(), std::size_t{kThreads * kEvents});
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : delivered) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST(TurnQueue, AClosedQueueRefusesWorkAndHandsBackWhatNeverRan) {
  int ran = 0;
  TurnQueue turns([] {});
  turns.post([&] { ++ran; });
  turns.post([&] { ++ran; }, true);
  auto left = turns.close();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_FALSE(left[0].event);
  EXPECT_TRUE(left[1].event);
  EXPECT_FALSE(turns.post([&] { ++ran; }));
  EXPECT_FALSE(turns.waiting());
  turns.run_turn([] {});
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace zorvanel::shell
