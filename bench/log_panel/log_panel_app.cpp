// The log panel benchmark's application: the launcher's shell and configuration with the
// launcher's own built pages, the commands of the main page's start answered as for a
// signed-in player on a supported system, and one command that sends log-panel lines the
// way the launcher's steps and the game's output readers do (emit_log_line from a thread
// other than the main one). Driven by log_panel.mjs through WebKitWebDriver.
//
//   bench_log_burst {first, count, event}: the lines numbered first .. first+count-1 as
//   `event` ("mc-log" when left out), emitted from another thread while the main thread
//   waits, so that all of them are queued for one main-loop turn and reach the page in one
//   script. Around them the event "bench-burst" {edge: "start"} and {edge: "end", next:
//   first+count}, delivered in the same script, let the page time the burst.
//   bench_cpu: the process's CPU time so far (every thread's), in ms.
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json_record.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/log_setup.hpp"
#include "panel_bench.hpp"
#include "shell/shell.hpp"
#include "shell/app_config.hpp"
#include "ui_config/embedded_pages.hpp"

using namespace zorvanel;
using njson = nlohmann::json;

using bench::cpu_ms;
using bench::line;
using bench::start_answer;

int main() {
  if (auto installed = log::install(log::options_from_environment()); !installed) {
    std::fprintf(stderr, "could not install the logger: %s\n", installed.error().c_str());
    return 101;
  }
  auto context = shell::build_app_config(ui_config::embedded_pages());
  if (!context) {
    std::fprintf(stderr, "error while creating the application configuration: %s\n", context.error().c_str());
    return 101;
  }
  ShellHandle* shell = nullptr;
  ShellOptions options;
  options.setup = [&shell](ShellHandle& handle) { shell = &handle; };
  options.commands = [&shell](Invocation&& call) {
    if (call.command == "bench_log_burst") {
      njson args = njson::parse(call.args_json, nullptr, false);
      long first = args.is_object() ? args.value("first", 0L) : 0L;
      long count = args.is_object() ? args.value("count", 0L) : 0L;
      std::string event = args.is_object() ? args.value("event", "mc-log") : "mc-log";
      std::thread([shell, first, count, &event] {
        shell->emit_all("bench-burst", R"j({"edge":"start"})j");
        for (long i = first; i < first + count; ++i) {
          if (event == "mc-log") emit_log_line(*shell, line(i));
          else shell->emit_all(event, json::quote(line(i)));  // as emit_log_line sends its line
        }
        shell->emit_all("bench-burst", njson{{"edge", "end"}, {"next", first + count}}.dump());
      }).join();
      call.respond(true, "null");
      return true;
    }
    if (call.command == "bench_cpu") {
      call.respond(true, std::to_string(cpu_ms()));
      return true;
    }
    bool ok = false;
    const char* answer = start_answer(call.command, ok);
    if (!answer) return false;
    call.respond(ok, answer);
    return true;
  };
  auto code = run_shell(*context, std::move(options));
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 101;
  }
  return *code;
}
