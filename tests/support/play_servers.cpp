/*
 * Puts together what a Play session fetches. The manifest goes out through the launcher server and
 * the game files through the mirror. A game port is made on the first call to game_port() and kept
 * for the object's life.
 */
#include "support/play_servers.hpp"

#include "support/stand_in_game.hpp"

namespace zorvanel::test {

ManifestSpec PlayServers::game_manifest() {
  ManifestSpec spec;
  spec.java_major = kGameJavaMajor;
#ifdef _WIN32
  spec.java_url_win = mirror.java_archive(kGameJavaVersion, &spec.java_sha256_win);
#endif
  spec.jvm_args = {"-Dstandin.stopFile=stop"};
  spec.mods.push_back(launcher.mod("create.jar", "create mod jar"));
  return spec;
}

void PlayServers::publish(const ManifestSpec& spec) { launcher.publish(Channel::Stable, manifest_json(spec)); }

FakeGame PlayServers::publish_game() {
  FakeGameSpec spec;
  // The stand-in leads the class path; the vanilla library is only a file to fetch.
  spec.loader_libraries = {{"zorvanel:standin:1.0", stand_in_game_jar()}};
  spec.loader_main_class = std::string(kStandInMainClass);
  return mirror.publish_game(spec);
}

FakeGamePort& PlayServers::game_port() {
  // Constructed only on the first call; every later call returns the same port.
  if (!game_port_) game_port_ = std::make_unique<FakeGamePort>();
  return *game_port_;
}

}  // namespace zorvanel::test
