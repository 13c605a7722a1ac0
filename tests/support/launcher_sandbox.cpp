#include "support/launcher_sandbox.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

namespace zorvanel::test {

namespace {

// The sandbox records what goes to the shell of the context it attaches to.
RecordingShell& recording_shell_of(Context& ctx) {
  auto* shell = dynamic_cast<RecordingShell*>(&ctx.shell);
  if (shell == nullptr) {
    std::fprintf(stderr, "LauncherSandbox: the context's shell is not a RecordingShell\n");
    std::abort();
  }
  return *shell;
}

}  // namespace

LauncherSandbox::LauncherSandbox()
    : dir_("zorvanel-sandbox"),
      exe_(dir_ / "app" / "zorvanel-launcher"),
      roaming_(dir_ / "roaming"),
      own_(std::in_place),
      ctx_(&own_->context),
      shell_(own_->shell) {
  own_->context.settings.api_base_url = "https://127.0.0.1:1";
  own_->context.settings.launcher_base_url = "https://127.0.0.1:2";
  attach();
}

LauncherSandbox::LauncherSandbox(Context& ctx)
    : dir_("zorvanel-sandbox"),
      exe_(dir_ / "app" / "zorvanel-launcher"),
      roaming_(dir_ / "roaming"),
      ctx_(&ctx),
      shell_(recording_shell_of(ctx)) {
  attach();
}

void LauncherSandbox::attach() {
  std::filesystem::create_directories(dir_ / "app");
  // No path stands for a system that cannot tell it, as readlink without /proc.
  ctx_->executable_path = [this]() -> Result<std::filesystem::path> {
    if (!exe_) return fail(platform::system_error_text(ENOENT));
    return *exe_;
  };
  ctx_->roaming_data_dir = [this] { return roaming_; };
}

}  // namespace zorvanel::test
