// The launcher as built, pointed at a faked world for the end-to-end Play test: the file
// named by ZORVANEL_E2E_WORLD (written by the world server) gives the two server URLs, the
// test CA to trust, the manifest signing key, the launcher key and the mirrored hosts.
// Only this test executable reads it; the release executable takes none of this from its
// environment.
//
// Two more differences, for the stand-in world a person plays in (scripts/launch.sh):
//   - every address it opens (the world's Telegram pages among them) is also written to
//     standard error and as a launcher line of the log panel, so that it can be opened by
//     hand where no browser opens; under a WebDriver session ("--automation") no browser
//     is started at all, the test reads the address instead;
//   - one launcher at a time per folder of the executable: copies in two folders (two
//     devices, each with its data folder beside it) run side by side in one session.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/events.hpp"
#include "app/run.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "shell/url_opener.hpp"

namespace {

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "zorvanel-launcher-e2e: %s\n", why.c_str());
  std::exit(2);
}

nlohmann::json read_world() {
  const char* file = std::getenv("ZORVANEL_E2E_WORLD");
  if (!file || !*file) refuse("ZORVANEL_E2E_WORLD is not set");
  auto text = zorvanel::fs::read_text_file(file);
  if (!text) refuse("cannot read the world file: " + text.error());
  try {
    return nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    refuse(std::string("the world file is not JSON: ") + e.what());
  }
}

// Tells where it opens, then opens it with the desktop's handler unless told not to.
class TellingOpener final : public zorvanel::UrlOpener {
 public:
  explicit TellingOpener(bool start_browser) : start_browser_(start_browser) {}
  // Where the log-panel line goes; set once, before anything is opened.
  void tell_to(zorvanel::EventSink& pages) { pages_ = &pages; }

 protected:
  zorvanel::Status launch(const std::string& url) override {
    std::fprintf(stderr, "zorvanel-launcher-e2e: open in a browser: %s\n", url.c_str());
    if (pages_)
      (void)zorvanel::emit_log_line(*pages_, std::string(zorvanel::kLauncherLinePrefix) + "open in a browser: " + url);
    if (!start_browser_) return {};
    // The address has passed the stricter of the two rules already.
    return desktop_->open_from_page(url);
  }

 private:
  bool start_browser_;
  zorvanel::EventSink* pages_ = nullptr;
  std::shared_ptr<zorvanel::UrlOpener> desktop_ = zorvanel::desktop_url_opener();
};

// A short name of the executable's folder.
std::string folder_scope() {
  const auto exe = zorvanel::platform::executable_path();
  if (!exe) return {};
  const std::string folder = zorvanel::path_to_text(exe->parent_path());
  return zorvanel::encoding::hex_encode(zorvanel::crypto::sha256(std::string_view(folder))).substr(0, 16);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
  static const nlohmann::json world = read_world();
  auto opener = std::make_shared<TellingOpener>(!automation);
  zorvanel::TestBuild build;
  build.instance_scope = folder_scope();
  build.url_opener = opener;
  build.adjust = [opener](zorvanel::Context& ctx) {
    opener->tell_to(ctx.shell);
    try {
      ctx.settings.api_base_url = world.at("api_base_url").get<std::string>();
      ctx.settings.launcher_base_url = world.at("launcher_base_url").get<std::string>();
      ctx.settings.signing_public_key = world.at("signing_public_key").get<std::string>();
      auto key = zorvanel::encoding::hex_decode(world.at("launcher_hmac_key").get<std::string>());
      if (!key || key->size() != ctx.settings.launcher_hmac_key.size()) refuse("launcher_hmac_key: 64 hex digits");
      std::copy(key->begin(), key->end(), ctx.settings.launcher_hmac_key.begin());
      const auto& hosts = world.at("mirrored_hosts");
      auto& h = ctx.settings.mirrored_hosts;
      h.neoforge_maven = hosts.at("neoforge_maven").get<std::string>();
      h.version_meta = hosts.at("version_meta").get<std::string>();
      h.game_data = hosts.at("game_data").get<std::string>();
      h.libraries = hosts.at("libraries").get<std::string>();
      h.launcher_meta = hosts.at("launcher_meta").get<std::string>();
      h.assets = hosts.at("assets").get<std::string>();
      ctx.extra_ca_pem = world.at("ca_pem").get<std::string>();
    } catch (const std::exception& e) {
      refuse(std::string("the world file: ") + e.what());
    }
  };
  zorvanel::run_with(build);
}
