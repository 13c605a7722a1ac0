// The log panel benchmark's shell for Chromium: the launcher's own shell (the window table,
// the page bridge, the page serving and the main thread's turns of shell/detail/shell_core.hpp)
// with the launcher's configuration and built pages, on a host whose web view is a
// Chromium page that chromium.mjs drives over this program's standard input and output.
// The host does what the Windows host does with WebView2: its pages get the shell's
// channel over posted web messages (shell/web_message_channel.hpp) before the shell's own
// start-up scripts, every page file is answered by the shell's page serving with its
// policy, and each script the shell runs is handed to the page as it is. The commands of
// the main page's start are answered as for a signed-in player on a supported system.
//
//   bench_log_panel_pipe_shell ORIGIN      (ORIGIN: where chromium.mjs serves the pages)
//
// One JSON object per line each way, the driver's on standard input, this program's on file
// descriptor 3 (standard output is the log's). From the driver:
//   {"kind":"request","id":N,"uri":U}         a page file: answered by {"kind":"page",...}
//   {"kind":"committed","uri":U}              a document committed in the window's page
//   {"kind":"message","source":U,"text":T}    a web message the page posted
//   {"kind":"burst","first":F,"count":C}      lines F .. F+C-1 as "mc-log", emitted from
//                                             another thread while the main thread waits,
//                                             so that they reach the page in one turn;
//                                             answered by {"kind":"burst-done"} after the
//                                             turn's scripts
// To the driver: {"kind":"window","scripts":[...]} (the window's start-up scripts, in order),
// {"kind":"load","url":U}, {"kind":"reply","message":M} (a web message for the page, JSON
// text), {"kind":"script","text":S} (a script the shell runs in the page) and the answers.
#include <cstdio>
#include <stdio.h>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/log_setup.hpp"
#include "panel_bench.hpp"
#include "shell/app_config.hpp"
#include "shell/detail/shell_core.hpp"
#include "shell/web_message_channel.hpp"
#include "ui_config/embedded_pages.hpp"

using namespace zorvanel;
using nlohmann::json;

namespace {

std::FILE* to_driver = nullptr;

void send(const json& message) {
  std::string text = message.dump();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), to_driver);
  std::fflush(to_driver);
}

class PipeBackend final : public shell::WindowBackend {
 public:
  explicit PipeBackend(std::string origin) : origin_(std::move(origin)) {}

  void set_shell(ShellHandle* shell) { shell_ = shell; }

  Result<shell::HostInfo> start(shell::WindowEvents& events, const shell::HostSettings&) override {
    events_ = &events;
    return shell::HostInfo{origin_, "chromium"};
  }
  Status create_window(shell::WindowId id, const shell::WindowSettings& settings) override {
    if (window_ != 0) return fail("bench: one window only");
    window_ = id;
    json scripts = json::array({std::string(shell::kWebMessageChannelScript)});
    for (const auto& script : settings.scripts) scripts.push_back(std::string(script.source));
    send({{"kind", "window"}, {"scripts", scripts}});
    return {};
  }
  void load_page(shell::WindowId, const std::string& url) override { send({{"kind", "load"}, {"url", url}}); }
  void load_blank(shell::WindowId) override { send({{"kind", "load"}, {"url", origin_ + "/"}}); }
  void run_script(shell::WindowId, std::string_view script) override {
    send({{"kind", "script"}, {"text", std::string(script)}});
  }
  void show(shell::WindowId) override {}
  void hide(shell::WindowId) override {}
  void unminimize(shell::WindowId) override {}
  void set_always_on_top(shell::WindowId, bool) override {}
  void focus(shell::WindowId) override {}
  void destroy(shell::WindowId id) override { events_->window_destroyed(id); }
  void run_loop() override;
  void quit() override { quit_ = true; }
  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // The close grace never ends here: the driver ends the program by closing its input.
  shell::TimerId start_timer(std::chrono::milliseconds, std::function<void()>) override { return ++timers_; }
  void cancel_timer(shell::TimerId) override {}

 private:
  void drain();
  void handle(const json& in);
  void burst(long first, long count);

  std::string origin_;
  shell::WindowEvents* events_ = nullptr;
  ShellHandle* shell_ = nullptr;
  shell::WindowId window_ = 0;
  bool quit_ = false;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  shell::TimerId timers_ = 0;
};

void PipeBackend::run_loop() {
  drain();
  std::string text;
  while (!quit_ && std::getline(std::cin, text)) {
    json in = json::parse(text, nullptr, false);
    if (!in.is_object()) {
      std::fprintf(stderr, "bench shell: not a message: %s\n", text.c_str());
      continue;
    }
    handle(in);
    drain();
  }
}

// The main thread's posted work, its turns among it, until none is left.
void PipeBackend::drain() {
  for (;;) {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    if (jobs.empty()) return;
    for (auto& job : jobs) job();
  }
}

void PipeBackend::handle(const json& in) {
  const std::string kind = in.value("kind", "");
  if (kind == "request") {
    shell::PageResponse page = events_->page_requested(in.value("uri", ""));
    std::string body(page.body.begin(), page.body.end());
    send({{"kind", "page"},
          {"id", in.value("id", 0)},
          {"status", page.status},
          {"type", page.content_type},
          {"policy", page.security_policy},
          {"body", encoding::base64_encode(body)}});
  } else if (kind == "committed") {
    events_->page_committed(window_, in.value("uri", ""));
  } else if (kind == "message") {
    // As the Windows host reads a web message: the channel's numbered call, answered by a
    // web message under the same number.
    auto message = shell::read_channel_message(in.value("text", ""));
    if (!message) return;
    shell::PageReply reply = [id = message->id](std::optional<std::string> envelope) {
      if (envelope) send({{"kind", "reply"}, {"message", shell::channel_reply(id, *envelope)}});
    };
    events_->page_message(window_, in.value("source", ""), message->call, std::move(reply));
  } else if (kind == "burst") {
    burst(in.value("first", 0L), in.value("count", 0L));
  }
}

void PipeBackend::burst(long first, long count) {
  std::thread([this, first, count] {
    for (long i = first; i < first + count; ++i) emit_log_line(*shell_, bench::line(i));
  }).join();
  drain();
  send({{"kind", "burst-done"}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_log_panel_pipe_shell ORIGIN\n");
    return 2;
  }
  to_driver = fdopen(3, "w");
  if (!to_driver) {
    std::fprintf(stderr, "bench shell: no driver on file descriptor 3\n");
    return 2;
  }
  if (auto installed = log::install(log::options_from_environment()); !installed) {
    std::fprintf(stderr, "could not install the logger: %s\n", installed.error().c_str());
    return 101;
  }
  auto context = shell::build_app_config(ui_config::embedded_pages());
  if (!context) {
    std::fprintf(stderr, "error while creating the application configuration: %s\n", context.error().c_str());
    return 101;
  }
  PipeBackend backend(argv[1]);
  ShellOptions options;
  options.setup = [&backend](ShellHandle& handle) { backend.set_shell(&handle); };
  options.commands = [](Invocation&& call) {
    bool ok = false;
    const char* answer = bench::start_answer(call.command, ok);
    if (!answer) return false;
    call.respond(ok, answer);
    return true;
  };
  options.url_opener = nullptr;
  auto code = shell::run_shell_on(backend, *context, std::move(options));
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 101;
  }
  return *code;
}
