// The work other threads hand to the host's main thread, run there in the order it was
// handed over, one turn of the host's loop at a time. The first job to arrive in an empty
// queue wakes the loop; the turn then runs every job queued up to its start. A job handed
// over during a turn (by any thread, the turn's own jobs included) waits for the next turn,
// which its arrival wakes, so nothing is stranded between turns.
//
// Events are gathered rather than delivered one by one: a job marked as an event only
// queues its delivery (shell::Bridge::queue_event), and the turn's `flush` delivers what is
// gathered before every other job (a reply, a window operation) and once at the end. A
// page thus gets the events of one turn in one script, and never after a job handed over
// behind them.
//
// Use:
//   shell::TurnQueue turns([this] { g_idle_add(run_turn_callback, this); });  // any thread
//   turns.post([=] { bridge.queue_event(page, "mc-log", payload); }, /*event=*/true);
//   turns.run_turn([&] { deliver(bridge.take_deliveries()); });               // main thread
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace zorvanel::shell {

class TurnQueue {
 public:
  struct Job {
    std::function<void()> run;
    bool event = false;
  };

  // `wake` asks the host's loop for one turn (run_turn on the main thread). It is called on
  // the handing thread, outside the queue's lock, once for each job that finds the queue
  // empty; a turn it asks for may find the work already done by an earlier one.
  explicit TurnQueue(std::function<void()> wake);
  TurnQueue(const TurnQueue&) = delete;
  TurnQueue& operator=(const TurnQueue&) = delete;

  // Hands `job` over, from any thread. False once the queue is closed: the job is dropped
  // (destroyed on the calling thread) and never runs.
  bool post(std::function<void()> job, bool event = false);

  // Main thread: runs the jobs queued until now in order, calling `flush` before each job
  // that is not an event and once after the last. The jobs may post. What a job or a
  // flush throws is logged and stops only that job or flush: the turn goes on.
  void run_turn(const std::function<void()>& flush);

  // Main thread: whether a turn is running (the caller is one of its jobs).
  bool in_turn() const { return in_turn_; }
  // Whether jobs wait for a turn.
  bool waiting() const;

  // Takes no more jobs and answers those that never ran; the caller drops them after the
  // lock is let go (a dropped job may post, and is told no).
  std::deque<Job> close();

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  bool open_ = true;
  bool in_turn_ = false;
};

}  // namespace zorvanel::shell
