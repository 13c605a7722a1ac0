#include "support/launcher_sandbox.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace zorvanel::test {

LauncherSandbox::LauncherSandbox()
    : dir_("zorvanel-sandbox"), shell_({"main"}), exe_(dir_ / "app" / "zorvanel-launcher"), roaming_(dir_ / "roaming") {
  own_.emplace();
  own_->settings = release_build_settings();
  own_->settings.api_base_url = "https://127.0.0.1:1";
  own_->settings.launcher_base_url = "https://127.0.0.1:2";
  ctx_ = &*own_;
  attach();
}

LauncherSandbox::LauncherSandbox(Context& ctx)
    : dir_("zorvanel-sandbox"), shell_({"main"}), exe_(dir_ / "app" / "zorvanel-launcher"), roaming_(dir_ / "roaming"),
      ctx_(&ctx) {
  attach();
}

void LauncherSandbox::attach() {
  std::filesystem::create_directories(dir_ / "app");
  ctx_->shell = &shell_;
  // No path stands for a system that cannot tell it, as readlink without /proc.
  ctx_->executable_path = [this]() -> Result<std::filesystem::path> {
    if (!exe_) return fail(platform::system_error_text(ENOENT));
    return *exe_;
  };
  ctx_->roaming_data_dir = [this] { return roaming_; };
}

}  // namespace zorvanel::test
