/*
 * Runs a fixed number of indexed jobs on blocking-pool threads, with every counter and job state
 * kept in one mutex-guarded Locked record. start() opens up to at_once lanes; each lane runs its
 * first job, then claims the next index under the lock until none may start, and taken() later
 * opens further lanes by widening the ahead window. After each state change, notify() wakes the
 * single task parked in until(), and wait_for() and wait_all() are predicates over that state.
 * launch() calls shared_from_this(), so the engine must be owned by a shared_ptr before start()
 * runs.
 */
#include "base/bounded_jobs.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace zorvanel::detail {

// Each field below is read and written only under m, including by the ready predicate.
struct JobEngine::Locked {
  std::mutex m;
  std::vector<JobState> jobs;
  std::size_t next = 0;   // the next job to start
  std::size_t limit = 0;  // no job from here on starts
  std::size_t taken = 0;  // jobs the taker is through with
  std::size_t lanes = 0;  // threads running jobs
  bool stopped = false;
  // Set by abandon(): a job that ends from then on has its result discarded by its own lane.
  bool abandoned = false;
  // The one task waiting: what it waits for and how it is resumed.
  std::uint64_t waiter_id = 0;
  std::function<bool()> ready;
  std::function<void(std::error_code)> resume;
};

// Both limits are raised to at least 1; with at_once or ahead at 0 no job could ever start. Every
// job begins Waiting, and limit begins at count.
JobEngine::JobEngine(Runtime& runtime, std::size_t count, JobLimits limits, OnFailure on_failure, Hooks hooks)
    : runtime_(runtime),
      count_(count),
      limits_{std::max<std::size_t>(limits.at_once, 1), std::max<std::size_t>(limits.ahead, 1)},
      on_failure_(on_failure),
      hooks_(std::move(hooks)),
      locked_(std::make_unique<Locked>()) {
  locked_->jobs.assign(count_, JobState::Waiting);
  locked_->limit = count_;
}

JobEngine::~JobEngine() = default;

bool JobEngine::can_start_locked() const {
  const Locked& l = *locked_;
  // next - taken is how far the runners are ahead of the taker. With ahead = 2, taken = 3 and next
  // = 5, the difference 2 is not below 2, so job 5 waits until taken(3) is called.
  return !l.stopped && l.next < l.limit && l.next - l.taken < limits_.ahead;
}

std::vector<std::size_t> JobEngine::fill_lanes_locked() {
  Locked& l = *locked_;
  std::vector<std::size_t> firsts;
  // Each index is marked Running and lanes is counted before its thread exists, so no other lane
  // can claim the same job.
  while (l.lanes < limits_.at_once && can_start_locked()) {
    l.jobs[l.next] = JobState::Running;
    firsts.push_back(l.next++);
    ++l.lanes;
  }
  return firsts;
}

asio::awaitable<void> JobEngine::run_lane(std::shared_ptr<JobEngine> self, std::size_t first) {
  // Set on the pool thread only once the work actually starts, so that a thread the pool refuses
  // can be told apart from a lane that ran.
  bool ran = false;
  try {
    JobEngine* engine = self.get();
    bool* started = &ran;
    auto work = [engine, first, started] {
      *started = true;
      engine->lane(first);
    };
    co_await self->runtime_.blocking(std::move(work));
  } catch (...) {
    // The pool refused the thread (the run time stops); lane() itself never throws.
  }
  // self keeps the engine alive up to here, so lane_lost() can still touch it.
  if (!ran) self->lane_lost(first);
}

void JobEngine::launch(const std::vector<std::size_t>& firsts) {
  for (std::size_t first : firsts) runtime_.spawn(run_lane(shared_from_this(), first));
}

void JobEngine::start() {
  std::vector<std::size_t> firsts;
  {
    std::lock_guard lock(locked_->m);
    firsts = fill_lanes_locked();
  }
  launch(firsts);
}

void JobEngine::lane(std::size_t first) {
  const std::stop_token stop = stop_.get_token();
  std::optional<std::size_t> job = first;
  while (job) {
    const std::size_t i = *job;
    bool ok = false;
    try {
      ok = hooks_.run(i, stop);
    } catch (...) {
      // A job that throws counts as failed, without a result.
    }
    bool drop = false;
    job.reset();
    Locked& l = *locked_;
    {
      std::lock_guard lock(l.m);
      // abandon() only discards jobs already Ended, so a job still running at that time is
      // discarded here by its own thread.
      l.jobs[i] = l.abandoned ? JobState::Discarded : JobState::Ended;
      drop = l.abandoned;
      // min keeps the earliest failure: if jobs 5 and 3 both fail, limit ends at 4. Jobs already
      // running past it still finish.
      if (!ok && on_failure_ == OnFailure::StopAtFirst) l.limit = std::min(l.limit, i + 1);
      // The next job is claimed under the same lock, so the thread goes on with it without another
      // hand-over.
      if (can_start_locked()) {
        l.jobs[l.next] = JobState::Running;
        job = l.next++;
      }
    }
    if (drop && hooks_.discard) hooks_.discard(i);
    if (!job) {
      // Counted out only now, so that a wait for every job ends after the discard; a job
      // that may start meanwhile gets a thread of its own.
      std::vector<std::size_t> firsts;
      {
        std::lock_guard lock(l.m);
        --l.lanes;
        firsts = fill_lanes_locked();
      }
      launch(firsts);
    }
    // Called after every job, so that a wait_for() on it, or on a job that can now never start,
    // can wake up.
    notify();
  }
}

void JobEngine::lane_lost(std::size_t first) {
  {
    Locked& l = *locked_;
    std::lock_guard lock(l.m);
    // Ends the run as a whole: the job counts as ended with no result, and stopped keeps every
    // later job from starting.
    l.jobs[first] = JobState::Ended;  // without a result
    l.stopped = true;
    --l.lanes;
  }
  stop_.request_stop();
  notify();
}

// Taking a result moves the window ahead by one, which may let new lanes start.
void JobEngine::taken(std::size_t index) {
  std::vector<std::size_t> firsts;
  {
    std::lock_guard lock(locked_->m);
    locked_->jobs[index] = JobState::Taken;
    ++locked_->taken;
    firsts = fill_lanes_locked();
  }
  launch(firsts);
}

void JobEngine::stop() {
  {
    std::lock_guard lock(locked_->m);
    // Flagged before the notify, so a wait_for() on a job still Waiting sees stopped and returns
    // false.
    locked_->stopped = true;
  }
  stop_.request_stop();
  notify();
}

void JobEngine::abandon() {
  std::vector<std::size_t> drop;
  {
    Locked& l = *locked_;
    std::lock_guard lock(l.m);
    l.stopped = true;
    l.abandoned = true;
    for (std::size_t i = 0; i < count_; ++i) {
      // Only results already kept are discarded here; Waiting jobs never start, and Running ones
      // are handled in lane().
      if (l.jobs[i] != JobState::Ended) continue;
      l.jobs[i] = JobState::Discarded;
      drop.push_back(i);
    }
  }
  stop_.request_stop();
  if (hooks_.discard) {
    for (std::size_t i : drop) hooks_.discard(i);
  }
  notify();
}

void JobEngine::notify() {
  std::function<void(std::error_code)> resume;
  {
    Locked& l = *locked_;
    std::lock_guard lock(l.m);
    // There is at most one waiter. Its resume is moved out and called after the lock is released;
    // it only posts to the waiter's executor.
    if (!l.resume || !l.ready()) return;
    resume = std::move(l.resume);
    l.resume = nullptr;
    l.ready = nullptr;
  }
  resume(std::error_code{});
}

asio::awaitable<void> JobEngine::until(std::function<bool()> ready) {
  {
    std::lock_guard lock(locked_->m);
    // The fast path: the predicate is checked under the lock, and the task is not suspended when
    // it already holds.
    if (ready()) co_return;
  }
  // The initiation captures only plain pointers: g++ 12 may destroy temporaries of a
  // co_await expression twice, which is harmless only for trivially destructible ones.
  JobEngine* self = this;
  // ready lives in this coroutine frame, which stays alive while the task is suspended below.
  const std::function<bool()>* wanted = &ready;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [self, wanted](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [h, ex](std::error_code ec) { asio::post(ex, [h, ec]() { (*h)(ec); }); };
        std::uint64_t id = 0;
        {
          Locked& l = *self->locked_;
          std::lock_guard lock(l.m);
          // Checked again because the state may have changed between the first check and this
          // registration.
          if ((*wanted)()) {
            resume(std::error_code{});
            return;
          }
          id = ++l.waiter_id;
          l.ready = *wanted;
          l.resume = std::move(resume);
        }
        // The cancellation arrives on the task's own executor, as its continuation does.
        if (slot.is_connected()) {
          std::weak_ptr<JobEngine> weak = self->weak_from_this();
          slot.assign([weak, id](asio::cancellation_type) {
            std::shared_ptr<JobEngine> e = weak.lock();
            if (!e) return;
            std::function<void(std::error_code)> cancelled;
            {
              std::lock_guard lock(e->locked_->m);
              if (e->locked_->waiter_id != id || !e->locked_->resume) return;
              cancelled = std::move(e->locked_->resume);
              e->locked_->resume = nullptr;
              e->locked_->ready = nullptr;
            }
            cancelled(make_error_code(asio::error::operation_aborted));
          });
        }
      },
      asio::use_awaitable);
}

asio::awaitable<bool> JobEngine::wait_for(std::size_t index) {
  Locked* l = locked_.get();
  // Ended means true. A job still Waiting after a stop, or at or past limit, will never run, so
  // that is false. Every other state keeps waiting.
  auto settled = [l, index] {
    const JobState s = l->jobs[index];
    if (s == JobState::Ended) return true;
    return s == JobState::Waiting && (l->stopped || index >= l->limit);
  };
  co_await until(settled);
  std::lock_guard lock(l->m);
  co_return l->jobs[index] == JobState::Ended;
}

asio::awaitable<void> JobEngine::wait_all() {
  Locked* l = locked_.get();
  // lanes drops only after a lane's last discard, so zero means no job is running and no discard
  // is pending.
  auto idle = [l] { return l->lanes == 0; };
  co_await until(idle);
}

}  // namespace zorvanel::detail
