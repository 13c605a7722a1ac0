// Progress and log events to the pages. Long work runs inside one command whose answer
// comes only at its end; meanwhile the main page follows it through three events sent
// to all windows:
//   "sync-progress" {stage, percent, message}  the main progress bar
//   "task-progress" {percent, message}         the secondary bar; a negative percent hides it
//   "mc-log"        "one line"                 a line of the log panel
// Percent values are 32-bit floats written in their shortest form ("5.0", "91.3",
// "-1.0"; not finite: null). Emitting never fails towards the caller: a failed emit is
// dropped, so a progress report can never stop a sync or a launch. Safe from any thread.
// The other events of the pages are named here too (their senders write the payloads):
//   "mc-exited"       the game's exit code, or null   to all windows
//   "update-progress" {downloaded, total}             to all windows
//   "chat-event"      one event of the chat stream    to the window "chat" only
//   "chat-status"     {connected[, error]}            to the window "chat" only
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/shell_handle.hpp"

namespace zorvanel {

struct Context;

inline constexpr std::string_view kSyncProgressEvent = "sync-progress";
inline constexpr std::string_view kTaskProgressEvent = "task-progress";
inline constexpr std::string_view kLogLineEvent = "mc-log";
inline constexpr std::string_view kGameExitedEvent = "mc-exited";
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";
inline constexpr std::string_view kChatEvent = "chat-event";
inline constexpr std::string_view kChatStatusEvent = "chat-status";
// Every event the launcher sends to the pages (the pages name them in
// ui/src/common/names.json).
inline constexpr std::array kPageEvents{kSyncProgressEvent,   kTaskProgressEvent, kLogLineEvent,   kGameExitedEvent,
                                        kUpdateProgressEvent, kChatEvent,         kChatStatusEvent};
// The launcher's own log-panel lines start with this; the game's with "[mc] ".
inline constexpr std::string_view kLauncherLinePrefix = "[launcher] ";

struct SyncProgress {
  std::string stage;  // e.g. "manifest", "mods", "auth", "done"
  float percent = 0;  // 0 to 100
  std::string message;
};

struct TaskProgress {
  float percent = 0;  // 0 to 100; negative hides the secondary bar
  std::string message;
};

// The payloads, keys in this order.
std::string sync_progress_json(const SyncProgress& progress);
std::string task_progress_json(const TaskProgress& progress);

// Each sends one event to all windows and says whether the emit worked.
bool emit_sync_progress(EventSink& app, const SyncProgress& progress);
bool emit_task_progress(EventSink& app, const TaskProgress& progress);
bool emit_log_line(EventSink& app, std::string_view line);
// "sync-progress" alone, without the log line and the record, its keys in alphabetical
// order (message, percent, stage): how the asset downloads report their objects.
bool emit_bare_sync_progress(EventSink& app, const SyncProgress& progress);

// One step of the main bar, reported three ways: "sync-progress", the log-panel line
// "[launcher] " + message, and an info record at the library's top-level target with the
// fields stage and percent.
void emit_progress(EventSink& app, std::string_view stage, float percent, std::string_view message);

// The secondary bar at `percent` with `message`; nothing is logged.
void report_task_progress(EventSink& app, float percent, std::string_view message);
// Hides the secondary bar: percent -1.0 with an empty message.
void clear_task_progress(EventSink& app);

// A log-panel line that can arise before any page listens (at start-up, in the set-up
// hook, before the page has loaded): `ctx` holds it until a page has called a command, and
// sends it then; from that call on such lines are sent at once. Safe from any thread.
void emit_log_line_when_pages_listen(const Context& ctx, std::string line);
// A page has called a command, so it listens to the events: what was held is sent. The
// command dispatch calls it for every page command.
void pages_listen(const Context& ctx);

}  // namespace zorvanel
