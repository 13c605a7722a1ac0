// The log panel benchmark's application: the launcher's shell and configuration with the
// launcher's own built pages, the commands of the main page's start answered as for a
// signed-in player on a supported system, and one command that sends log-panel lines the
// way the launcher's steps and the game's output readers do (emit_log_line from a thread
// other than the main one). Driven by log_panel.mjs through WebKitWebDriver.
//
//   bench_log_burst {first, count}: the "mc-log" lines numbered first .. first+count-1,
//   emitted from another thread while the main thread waits, so that all of them are
//   queued for one main-loop turn and reach the page in one script. Around them the event
//   "bench-burst" {edge: "start"} and {edge: "end", next: first+count}, delivered in the
//   same script, let the page time the burst.
#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "core/log.hpp"
#include "core/log_setup.hpp"
#include "shell/shell.hpp"
#include "shell/app_context.hpp"
#include "ui_config/embedded_pages.hpp"

using namespace zorvanel;
using nlohmann::json;

namespace {

// What a game start writes, mostly the game's info lines; line i is kLines[i % size] + " #i".
constexpr std::array<const char*, 10> kLines = {
    "[mc] [12:00:00] [Render thread/INFO] [minecraft/Minecraft]: Backend library: LWJGL version 3.3.3",
    "[mc] [12:00:00] [Worker-Main-3/INFO] [create/Create]: Registered 1214 contraption blocks",
    "[mc] [12:00:01] [Render thread/WARN] [minecraft/ModelManager]: Missing textures in model create:item/wrench",
    "[mc] [12:00:01] [Server thread/INFO] [minecraft/MinecraftServer]: Preparing spawn area: 84%",
    "[mc] [12:00:01] [Render thread/ERROR] [minecraft/TextureManager]: Failed to load texture zorv:gui/panel.png",
    "[launcher] Синхронизация модов 45/99",
    "[mc] [12:00:02] [Render thread/ERROR] [x/AnimationMetadata]: Unable to parse animation: create:block/belt",
    "[neoforge] bundle 1048576 bytes extracted into libraries",
    "\tat net.minecraft.client.Minecraft.run(Minecraft.java:812)",
    "[mc] [12:00:02] [Server thread/DEBUG] [neoforge/EventBus]: Dispatched 12 events to 3 listeners",
};

std::string line(long i) { return std::string(kLines[i % kLines.size()]) + " #" + std::to_string(i); }

// Answers of the start sequence's commands: a supported system, no paths (so no channel
// notice takes height from the log panel), a signed-in player and no update.
const char* start_answer(const std::string& command, bool& ok) {
  ok = true;
  if (command == "check_windows_supported") return R"j({"supported":true,"version":"Linux (bench)"})j";
  if (command == "get_profile")
    return R"j({"username":"bench","uuid":"0f4c1b0e-0000-4000-8000-000000000001","pubkey_b64":"AAAA","server":"bench.invalid","registered_at":1700000000})j";
  if (command == "check_for_update")
    return R"j({"available":false,"current_version":"0.2.69","latest_version":"0.2.69","notes":"","url":"","sig":"","changelog":[]})j";
  ok = false;
  if (command == "get_paths") return R"j("bench: no paths")j";
  return nullptr;
}

}  // namespace

int main() {
  if (auto installed = log::install(log::options_from_environment()); !installed) {
    std::fprintf(stderr, "could not install the logger: %s\n", installed.error().c_str());
    return 101;
  }
  auto context = shell::build_app_context(ui_config::embedded_pages());
  if (!context) {
    std::fprintf(stderr, "error while creating the application configuration: %s\n", context.error().c_str());
    return 101;
  }
  ShellHandle* shell = nullptr;
  ShellOptions options;
  options.setup = [&shell](ShellHandle& handle) { shell = &handle; };
  options.commands = [&shell](Invocation&& call) {
    if (call.command == "bench_log_burst") {
      json args = json::parse(call.args_json, nullptr, false);
      long first = args.is_object() ? args.value("first", 0L) : 0L;
      long count = args.is_object() ? args.value("count", 0L) : 0L;
      std::thread([shell, first, count] {
        shell->emit_all("bench-burst", R"j({"edge":"start"})j");
        for (long i = first; i < first + count; ++i) emit_log_line(*shell, line(i));
        shell->emit_all("bench-burst", json{{"edge", "end"}, {"next", first + count}}.dump());
      }).join();
      call.respond(true, "null");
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
