// The faked world of the end-to-end Play test as a process of its own: the game server
// and the launcher server with the stable channel's signed manifest, its mirror and the
// stand-in game, on 127.0.0.1. Writes what the test launcher needs to the file named by
// its argument, prints "ready", and serves until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "support/play_servers.hpp"
#include "support/test_pki.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <world file>\n", argv[0]);
    return 2;
  }
  using namespace zorvanel;
  test::PlayServers servers;
  servers.publish_game();
  servers.publish(servers.game_manifest());

  const BuildSettings& s = servers.env.context.settings;
  const MirroredHosts& h = s.mirrored_hosts;
  const nlohmann::json world = {
      {"api_base_url", s.api_base_url},
      {"launcher_base_url", s.launcher_base_url},
      {"signing_public_key", s.signing_public_key},
      {"launcher_hmac_key", encoding::hex_encode(std::string(s.launcher_hmac_key.begin(), s.launcher_hmac_key.end()))},
      {"ca_pem", servers.env.context.extra_ca_pem},
      {"mirrored_hosts",
       {{"neoforge_maven", h.neoforge_maven},
        {"version_meta", h.version_meta},
        {"game_data", h.game_data},
        {"libraries", h.libraries},
        {"launcher_meta", h.launcher_meta},
        {"assets", h.assets}}},
  };
  if (auto written = fs::write_file_atomic(argv[1], world.dump(2)); !written) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], written.error().c_str());
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
