#include "shell/detail/turn_queue.hpp"

#include <utility>

#include "shell/host_guard.hpp"

namespace zorvanel::shell {

TurnQueue::TurnQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool TurnQueue::post(std::function<void()> job, bool event) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    first = jobs_.empty();
    jobs_.push_back({std::move(job), event});
  }
  if (first) wake_();
  return true;
}

void TurnQueue::run_turn(const std::function<void()>& flush) {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  // Each job on its own: one that throws loses only itself, never the rest of the turn (a
  // page's answer among them), and the queue takes the next turn as usual.
  in_turn_ = true;
  for (auto& job : jobs) {
    if (!job.event) guarded("delivering the events of a turn failed", flush);
    guarded("a job of the main thread failed", job.run);
  }
  guarded("delivering the events of a turn failed", flush);
  in_turn_ = false;
}

bool TurnQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return !jobs_.empty();
}

std::deque<TurnQueue::Job> TurnQueue::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  return std::exchange(jobs_, {});
}

}  // namespace zorvanel::shell
