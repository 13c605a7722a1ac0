// The servers one Play talks to, faked on 127.0.0.1: the game server (accounts, join
// tickets, the JEI bookmark store, on demand its game port behind the local tunnel) and the
// launcher server with the channel's signed manifest and its mirror of the vendors' files
// (the NeoForge bundle, version files, client, libraries, assets, and on Windows the Java
// runtime). The game it publishes is the stand-in game (stand_in_game.hpp), run by this
// machine's Java 17 on Linux and by the stand-in java.exe of the downloaded runtime on
// Windows. The unit tests of Play and the end-to-end test's world server both use it.
#pragma once

#include <memory>

#include "support/fake_game_port.hpp"
#include "support/fake_game_server.hpp"
#include "support/fake_launcher_server.hpp"
#include "support/fake_mirror.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

// The Java version of the published game's runtime.
inline constexpr std::uint32_t kGameJavaMajor = 17;
inline constexpr std::string_view kGameJavaVersion = "17.0.11";

struct PlayServers {
  // The stable channel's manifest for the published game: Java 17 (on Windows the runtime
  // to download, java_archive of the mirror), one mod, and a stand-in that keeps running
  // until the file "stop" appears in the game folder (jvm_args can change that).
  ManifestSpec game_manifest();
  void publish(const ManifestSpec& spec);
  // Everything the game preparation fetches, with the stand-in leading the class path.
  FakeGame publish_game();
  // The game port, started on first use; its tls record for a manifest.
  FakeGamePort& game_port();

  TestEnvironment env;
  FakeGameServer game{env.api};
  FakeLauncherServer launcher{env};
  FakeMirror mirror{env};

 private:
  std::unique_ptr<FakeGamePort> game_port_;
};

}  // namespace zorvanel::test
