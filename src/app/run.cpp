#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/shell.hpp"
#include "ui_config/app_context.hpp"

namespace zorvanel {

// Until the application core's start-up lands: the configured windows and the shell's
// own operations, no launcher commands.
[[noreturn]] void run() {
  auto context = build_app_context(embedded_pages());
  if (!context) {
    std::fprintf(stderr, "error while creating the application configuration: %s\n",
                 context.error().c_str());
    std::exit(101);
  }
  auto code = run_shell(*context, ShellOptions{});
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    std::exit(101);
  }
  std::exit(*code);
}

}  // namespace zorvanel
