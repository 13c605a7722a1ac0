// The shell under test: the real shell and configuration code with probe pages and a few
// probe commands, opened addresses recorded instead of opened. Test settings come from
// the environment (this executable only):
//   ZORVANEL_PROBE_API_BASE_URL  the API origin of the pages' policy
//   ZORVANEL_PROBE_PID_FILE      where to write the process id
//   ZORVANEL_PROBE_EXTRA_PAGE    a probe page shown from the start in a second window,
//                                labelled "extra" and titled "Probe extra"
//   ZORVANEL_PROBE_CLOSE_GRACE_MS the shell's close grace in milliseconds (else its own)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/log_setup.hpp"
#include "shell/shell.hpp"
#include "support/recording_url_opener.hpp"
#include "chat/detail/chat_window.hpp"
#include "shell/app_config.hpp"

namespace zorvanel::e2e {
const shell::AssetTable& probe_pages();
}

using namespace zorvanel;
using nlohmann::json;

int main() {
  // The shell's own records go to standard output, as in the launcher.
  if (auto installed = log::install(log::options_from_environment()); !installed) {
    std::fprintf(stderr, "could not install the logger: %s\n", installed.error().c_str());
    return 101;
  }
  BuildSettings settings = release_build_settings();
  if (const char* api = std::getenv("ZORVANEL_PROBE_API_BASE_URL")) settings.api_base_url = api;
  if (const char* pid_file = std::getenv("ZORVANEL_PROBE_PID_FILE")) std::ofstream(pid_file) << getpid();

  auto context = shell::build_app_config(e2e::probe_pages(), settings);
  if (!context) {
    std::fprintf(stderr, "error while creating the application configuration: %s\n", context.error().c_str());
    return 101;
  }

  auto opener = std::make_shared<test::RecordingUrlOpener>();
  ShellHandle* shell = nullptr;
  std::mutex noted_mutex;
  json notes = json::array();   // what pages told probe_note, with their window
  json closed = json::array();  // windows the shell said were closed, in order
  ShellOptions options;
  options.url_opener = opener;
  if (const char* grace = std::getenv("ZORVANEL_PROBE_CLOSE_GRACE_MS"))
    options.close_grace = std::chrono::milliseconds(std::strtol(grace, nullptr, 10));
  options.setup = [&](ShellHandle& handle) {
    shell = &handle;
    handle.on_window_closed([&](std::string_view label) {
      std::lock_guard lock(noted_mutex);
      closed.push_back(std::string(label));
    });
    if (const char* page = std::getenv("ZORVANEL_PROBE_EXTRA_PAGE")) {
      if (auto built = handle.create_window({"extra", page, "Probe extra"}); !built)
        std::fprintf(stderr, "%s\n", built.error().c_str());
    }
  };
  // Builds a window from another thread, as the launcher's commands do, and answers.
  auto build_window = [&shell](Invocation& call, WindowConfig config) {
    std::thread([respond = std::move(call.respond), shell, config] {
      auto built = shell->create_window(config);
      respond(built.ok(), built ? "null" : json(built.error()).dump());
    }).detach();
  };
  options.commands = [&](Invocation&& call) {
    json args = json::parse(call.args_json, nullptr, false);
    const std::string& name = call.command;
    if (name == "probe_echo") {
      call.respond(true, json{{"args", args}, {"window", call.window_label}}.dump());
    } else if (name == "probe_fail") {
      call.respond(false, json("probe failure: сбой").dump());
    } else if (name == "probe_from_worker") {
      // Answered and emitted from another thread, as the launcher's tasks do.
      std::thread([respond = std::move(call.respond), shell, args] {
        shell->emit_to(args.value("label", ""), "probe-event", args["payload"].dump());
        shell->emit_all("probe-event", json{{"marker", true}}.dump());
        respond(true, "\"done\"");
      }).detach();
    } else if (name == "probe_burst") {
      // {count}: that many "probe-burst" events ({n: 0, text: "... #0"}, ...) emitted from
      // another thread while the main thread waits, so that all of them are queued for one
      // main-loop turn.
      int count = args.is_object() && args.contains("count") && args["count"].is_number_integer()
                      ? args["count"].get<int>()
                      : 0;
      std::thread([shell, count] {
        for (int i = 0; i < count; ++i)
          shell->emit_all("probe-burst",
                          json{{"n", i}, {"text", "ü \"quoted\" </script> \u2028 #" + std::to_string(i)}}.dump());
      }).join();
      call.respond(true, "null");
    } else if (name == "probe_dropped") {
      // Never answered.
    } else if (name == "probe_opened") {
      call.respond(true, json(opener->opened()).dump());
    } else if (name == "probe_open") {
      // {label, page, title}: another window showing a probe page.
      build_window(call, {args.value("label", ""), args.value("page", ""), args.value("title", "")});
    } else if (name == "probe_note") {
      // Also logged, for tests that watch the output instead of driving the pages.
      log::top().info("probe note", {{"window", call.window_label}, {"event", args.value("event", "")}});
      std::lock_guard lock(noted_mutex);
      notes.push_back({{"window", call.window_label}, {"args", args}});
      call.respond(true, "null");
    } else if (name == "probe_notes") {
      std::lock_guard lock(noted_mutex);
      call.respond(true, json{{"notes", notes}, {"closed", closed}}.dump());
    } else if (name == "chat_open_window") {
      if (shell->has_window("chat")) {
        shell->focus_window("chat");
        call.respond(true, "null");
      } else {
        build_window(call, chat::chat_window_config());
      }
    } else {
      return false;
    }
    return true;
  };
  auto code = run_shell(*context, std::move(options));
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 101;
  }
  return *code;
}
