/*
 * Builds the JSON payloads of the progress and log events and sends them to every window; the
 * void-returning helpers drop any emit failure. Log lines that arise before a page has called a
 * command are queued in one HeldLogLines kept by the context. pages_listen switches it to live and
 * flushes the queue, after which lines go out directly.
 */
#include "core/events.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/log.hpp"
#include "base/json_record.hpp"

namespace zorvanel {

std::string sync_progress_json(const SyncProgress& p) {
  json::Writer w;
  w.begin_object().key("stage").string(p.stage).key("percent").f32(p.percent).key("message").string(p.message);
  w.end_object();
  return w.take();
}

std::string task_progress_json(const TaskProgress& p) {
  json::Writer w;
  w.begin_object().key("percent").f32(p.percent).key("message").string(p.message).end_object();
  return w.take();
}

bool emit_sync_progress(EventSink& app, const SyncProgress& progress) {
  return app.emit_all(kSyncProgressEvent, sync_progress_json(progress));
}

bool emit_task_progress(EventSink& app, const TaskProgress& progress) {
  return app.emit_all(kTaskProgressEvent, task_progress_json(progress));
}

bool emit_log_line(EventSink& app, std::string_view line) { return app.emit_all(kLogLineEvent, json::quote(line)); }

bool emit_bare_sync_progress(EventSink& app, const SyncProgress& p) {
  json::Writer w;
  w.begin_object().key("message").string(p.message).key("percent").f32(p.percent).key("stage").string(p.stage);
  w.end_object();
  return app.emit_all(kSyncProgressEvent, w.take());
}

void emit_progress(EventSink& app, std::string_view stage, float percent, std::string_view message) {
  (void)emit_sync_progress(app, SyncProgress{std::string(stage), percent, std::string(message)});
  std::string line(kLauncherLinePrefix);
  line += message;
  (void)emit_log_line(app, line);
  log::top().info(message, {{"stage", stage}, {"percent", percent}});
}

void report_task_progress(EventSink& app, float percent, std::string_view message) {
  (void)emit_task_progress(app, TaskProgress{percent, std::string(message)});
}

void clear_task_progress(EventSink& app) { (void)emit_task_progress(app, TaskProgress{-1.0f, ""}); }

namespace {

// The lines held for the pages of one context, until the first page command.
struct HeldLogLines {
  std::mutex mu;
  bool pages_listen = false;
  std::vector<std::string> lines;
};

}  // namespace

void emit_log_line_when_pages_listen(const Context& ctx, std::string line) {
  // ctx.instance builds one HeldLogLines per context on first use, so this function and
  // pages_listen share the same queue and flag.
  auto& held = ctx.instance<HeldLogLines>();
  {
    std::lock_guard lock(held.mu);
    // The flag is read under the lock, but a live line is sent only after the lock is released, so
    // a slow emit does not hold up other threads.
    if (!held.pages_listen) {
      held.lines.push_back(std::move(line));
      return;
    }
  }
  (void)emit_log_line(ctx.shell, line);
}

void pages_listen(const Context& ctx) {
  auto& held = ctx.instance<HeldLogLines>();
  std::vector<std::string> lines;
  {
    std::lock_guard lock(held.mu);
    // Only the first call flushes; later calls return here, so calling this on every page command
    // costs just one lock.
    if (held.pages_listen) return;
    held.pages_listen = true;
    // The queue is swapped out under the lock and sent afterwards, in the order the lines were
    // held, which leaves the held vector empty.
    lines = std::exchange(held.lines, {});
  }
  for (const std::string& line : lines) (void)emit_log_line(ctx.shell, line);
}

}  // namespace zorvanel
