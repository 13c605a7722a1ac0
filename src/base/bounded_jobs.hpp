// Jobs at most N at a time: `count` blocking jobs (hashing files, downloads) run on the run
// time's blocking pool by at most `at_once` threads, each thread taking the next job as soon
// as it is through with one (no hand-over between threads from one job to the next), their
// results kept in input order.
//
//   // every result, in input order
//   std::vector<Status> all = co_await run_jobs<void>(runtime, n, {16}, OnFailure::RunAll,
//       [&](std::size_t i, const std::stop_token& stop) -> Status { ... });
//   // the results up to the first failure in input order: no job after a failed one starts,
//   // every job before it still runs, so the outcome is that of one job after another
//   auto checked = co_await run_jobs<bool>(runtime, n, {8}, OnFailure::StopAtFirst, job);
//
// OrderedJobs takes the results one by one, in input order, while later jobs run ahead
// (`ahead` bounds how far); a result never taken (the run was closed, or its task was
// cancelled) goes to the run's `discard`, on whichever thread comes last: the job's or the
// one that gave the run up.
//
// Cancelling the task that waits stops the run: no further job starts, and the running
// ones see their stop token (a download aborts its transfer). run_jobs passes the
// cancellation on only once they have ended, so its jobs may use what the caller holds; the
// jobs of an OrderedJobs given up end by themselves and must own what they use.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "base/runtime.hpp"
#include "result/result.hpp"

namespace zorvanel {

struct JobLimits {
  std::size_t at_once = 1;  // jobs running at once (at least 1)
  // How many jobs may have started and not been taken yet (OrderedJobs).
  std::size_t ahead = std::numeric_limits<std::size_t>::max();
};

enum class OnFailure {
  RunAll,       // every job runs, whatever the others answered
  StopAtFirst,  // no job after a failed one (in input order) starts
};

namespace detail {

// The part of a run that knows nothing of the results' type: which job runs next, the
// threads running them, the window ahead of the taker, and the one task that waits.
class JobEngine : public std::enable_shared_from_this<JobEngine> {
 public:
  struct Hooks {
    // Runs job i on the calling thread and keeps its result; false when it failed.
    std::function<bool(std::size_t, const std::stop_token&)> run;
    // A kept result that nobody will take.
    std::function<void(std::size_t)> discard;
  };

  JobEngine(Runtime& runtime, std::size_t count, JobLimits limits, OnFailure on_failure, Hooks hooks);
  ~JobEngine();
  JobEngine(const JobEngine&) = delete;
  JobEngine& operator=(const JobEngine&) = delete;

  // Starts the first threads.
  void start();
  // Until job i has ended: true; false when it never will run (the run stopped first).
  asio::awaitable<bool> wait_for(std::size_t index);
  // The taker is through with job i (taken in input order): the window moves on.
  void taken(std::size_t index);
  // No further job starts; the running ones see their stop token.
  void stop();
  // Until every started job has ended.
  asio::awaitable<void> wait_all();
  // stop(), and every result not taken is discarded, now or when its job ends.
  void abandon();

 private:
  enum class JobState : char { Waiting, Running, Ended, Taken, Discarded };

  bool can_start_locked() const;
  // Hands the jobs that may start now to new threads: their first jobs' indices.
  std::vector<std::size_t> fill_lanes_locked();
  void launch(const std::vector<std::size_t>& firsts);
  static asio::awaitable<void> run_lane(std::shared_ptr<JobEngine> self, std::size_t first);
  // One thread: job `first`, then the next one to start, until none may.
  void lane(std::size_t first);
  // A thread that never ran (the run time stops): its job never will.
  void lane_lost(std::size_t first);
  void notify();
  asio::awaitable<void> until(std::function<bool()> ready);

  Runtime& runtime_;
  const std::size_t count_;
  const JobLimits limits_;
  const OnFailure on_failure_;
  Hooks hooks_;
  std::stop_source stop_;

  struct Locked;
  std::unique_ptr<Locked> locked_;
};

}  // namespace detail

// A run whose results are taken one by one in input order (see above).
template <class R>
class OrderedJobs {
 public:
  using Job = std::function<R(std::size_t, const std::stop_token&)>;

  OrderedJobs(Runtime& runtime, std::size_t count, JobLimits limits, Job job, std::function<void(R&)> discard = {})
      : state_(std::make_shared<State>()) {
    state_->results.resize(count);
    state_->job = std::move(job);
    state_->discard = std::move(discard);
    typename detail::JobEngine::Hooks hooks;
    hooks.run = [s = state_.get()](std::size_t i, const std::stop_token& stop) {
      s->results[i].emplace(s->job(i, stop));
      return true;
    };
    hooks.discard = [s = state_.get()](std::size_t i) {
      if (s->discard && s->results[i]) s->discard(*s->results[i]);
      s->results[i].reset();
    };
    // The engine's hooks point into the state, which the engine keeps alive with it.
    engine_ = std::shared_ptr<detail::JobEngine>(new detail::JobEngine(runtime, count, limits, OnFailure::RunAll,
                                                                       std::move(hooks)),
                                                 [state = state_](detail::JobEngine* e) { delete e; });
    engine_->start();
  }
  ~OrderedJobs() {
    if (engine_) engine_->abandon();
  }
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // The result of the next job in input order once it has ended; nothing when it never
  // will run (the run was closed, or the run time stops).
  asio::awaitable<std::optional<R>> next() {
    const std::size_t i = next_++;
    if (i >= state_->results.size()) co_return std::nullopt;
    const bool ended = co_await engine_->wait_for(i);
    if (!ended) co_return std::nullopt;
    std::optional<R> out = std::move(state_->results[i]);
    state_->results[i].reset();
    engine_->taken(i);
    co_return out;
  }

  // Stops the run, waits until every started job has ended, and discards every result
  // not taken.
  asio::awaitable<void> close() {
    engine_->abandon();
    co_await engine_->wait_all();
  }

 private:
  struct State {
    std::vector<std::optional<R>> results;
    Job job;
    std::function<void(R&)> discard;
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<detail::JobEngine> engine_;
  std::size_t next_ = 0;
};

// Runs job(i, stop) for every i below `count`, at most limits.at_once at a time, and
// answers their results in input order: all of them (RunAll), or those up to and with the
// first failure in input order (StopAtFirst; the vector then ends with it).
template <class T, class E = std::string, class Job>
asio::awaitable<std::vector<Result<T, E>>> run_jobs(Runtime& runtime, std::size_t count, JobLimits limits,
                                                    OnFailure on_failure, Job job) {
  struct State {
    std::vector<std::optional<Result<T, E>>> results;
    Job job;
  };
  auto state = std::make_shared<State>(State{std::vector<std::optional<Result<T, E>>>(count), std::move(job)});
  typename detail::JobEngine::Hooks hooks;
  hooks.run = [s = state.get()](std::size_t i, const std::stop_token& stop) {
    s->results[i].emplace(s->job(i, stop));
    return s->results[i]->ok();
  };
  auto engine =
      std::shared_ptr<detail::JobEngine>(new detail::JobEngine(runtime, count, limits, on_failure, std::move(hooks)),
                                         [state](detail::JobEngine* e) { delete e; });
  engine->start();
  std::exception_ptr cancelled;
  try {
    co_await engine->wait_all();
  } catch (...) {
    cancelled = std::current_exception();
  }
  if (cancelled) {
    // The jobs may use what the caller holds: the cancellation goes on once they ended.
    engine->stop();
    co_await asio::this_coro::reset_cancellation_state();
    try {
      co_await engine->wait_all();
    } catch (...) {
      // Cancelled once more (the run time stops): the jobs are left to end by themselves.
    }
    std::rethrow_exception(cancelled);
  }
  std::vector<Result<T, E>> out;
  out.reserve(count);
  for (auto& r : state->results) {
    // A job that never ran: the run time stopped first.
    if (!r) r.emplace(fail(E(std::string(kBackgroundTaskFailed))));
    const bool failed = !r->ok();
    out.push_back(std::move(*r));
    if (failed && on_failure == OnFailure::StopAtFirst) break;
  }
  co_return out;
}

}  // namespace zorvanel
