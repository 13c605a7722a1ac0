#include "support/test_context.hpp"

namespace zorvanel::test {

TestContext::TestContext()
    : dir_("zorvanel-ctx"),
      shell_({"main"}),
      exe_(dir_ / "app" / "zorvanel-launcher"),
      roaming_(dir_ / "roaming") {
  std::filesystem::create_directories(dir_ / "app");
  ctx_.settings = release_build_settings();
  ctx_.settings.api_base_url = "https://127.0.0.1:1";
  ctx_.settings.launcher_base_url = "https://127.0.0.1:2";
  ctx_.shell = &shell_;
  ctx_.executable_path = [this] { return exe_; };
  ctx_.roaming_data_dir = [this] { return roaming_; };
}

}  // namespace zorvanel::test
