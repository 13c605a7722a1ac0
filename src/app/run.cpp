#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/detail/dispatch.hpp"
#include "core/log.hpp"
#include "core/log_setup.hpp"
#include "app/detail/setup_hook.hpp"
#include "app/detail/shell_relay.hpp"
#include "app/detail/single_instance.hpp"
#include "app/detail/stack_thread.hpp"
#include "base/runtime.hpp"
#include "chat/subscription.hpp"
#include "shell/shell.hpp"
#include "shell/app_config.hpp"
#include "ui_config/embedded_pages.hpp"

namespace zorvanel {
namespace {

constexpr int kStartFailed = 101;

// Ends the process without running destructors: tasks may still be running on the run
// time's threads, and nothing of theirs may be torn down under them.
[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  leave(kStartFailed);
}

}  // namespace

[[noreturn]] void run() { run_with({}); }

[[noreturn]] void run_with(const TestBuild& build) {
  // 1. Logging to standard output.
  if (auto installed = log::install(log::options_from_environment()); !installed) {
    fatal("could not install the logger: " + installed.error());
  }

  // 2. One launcher at a time.
  if (!acquire_single_instance(build.instance_scope)) leave(0);

  // The context first: the configuration's page policy names the API server of the
  // settings in force, which a test build may have changed.
  static Runtime runtime;  // lives until the process ends, as tasks may
  static ShellRelay relay;
  static Context ctx(release_build_settings(), relay, runtime);
  if (build.adjust) build.adjust(ctx);

  // 3. The application configuration, built on a thread of its own with an 8 MiB stack.
  std::optional<Result<shell::AppConfig>> app;
  const bool ran = run_on_thread_with_stack(kConfigurationStackBytes, [&app] {
    try {
      app.emplace(shell::build_app_config(ui_config::embedded_pages(), ctx.settings));
    } catch (const std::exception& e) {
      app.emplace(fail(std::string(e.what())));
    }
  });
  if (!ran) fatal("unable to create thread with 8MiB stack");
  if (!app || !*app) fatal("error while creating the application configuration: " + (app ? (*app).error() : ""));

  // 4. The shell with the set-up hook and the command handler; its event loop runs here
  // until the last window closes.
  // The chat stream ends with the chat window, also when its page never unloads.
  chat::stop_stream_when_chat_window_closes(ctx);

  ShellOptions options;
  options.setup = [](ShellHandle& shell) {
    relay.open(shell);
    setup_app(ctx, relay);
  };
  options.commands = make_command_handler(ctx);
  options.url_opener = build.url_opener;
  auto code = run_shell(**app, std::move(options));
  relay.close();
  if (!code) fatal(code.error());

  // 5. End: detached tasks get the run time's short grace period, then are abandoned.
  runtime.shutdown();
  leave(*code);
}

}  // namespace zorvanel
