#include "core/events.hpp"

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

}  // namespace zorvanel
