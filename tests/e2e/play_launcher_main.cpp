// The launcher as built, pointed at a faked world for the end-to-end Play test: the file
// named by ZORVANEL_E2E_WORLD (written by the world server) gives the two server URLs, the
// test CA to trust, the manifest signing key, the launcher key and the mirrored hosts.
// Only this test executable reads it; the release executable takes none of this from its
// environment.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "app/run.hpp"
#include "base/encoding.hpp"
#include "base/fs.hpp"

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

}  // namespace

int main() {
  static const nlohmann::json world = read_world();
  zorvanel::run_with([](zorvanel::Context& ctx) {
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
  });
}
