// The servers one Play talks to, faked on 127.0.0.1: the game server (accounts, join
// tickets, the JEI bookmark store) and the launcher server with the channel's signed
// manifest and its mirror of the vendors' files (the NeoForge bundle, version files,
// client, libraries, assets). The game it publishes is the stand-in game
// (stand_in_game.hpp), run by this machine's Java 17. The unit tests of Play and the
// end-to-end test's world server both use it.
#pragma once

#include "support/fake_game_server.hpp"
#include "support/fake_launcher_server.hpp"
#include "support/fake_mirror.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

struct PlayServers {
  // The stable channel's manifest for the published game: Java 17, one mod, and a
  // stand-in that keeps running until the file "stop" appears in the game folder
  // (jvm_args can change that).
  ManifestSpec game_manifest();
  void publish(const ManifestSpec& spec);
  // Everything the game preparation fetches, with the stand-in leading the class path.
  FakeGame publish_game();

  TestEnvironment env;
  FakeGameServer game{env.api};
  FakeLauncherServer launcher{env};
  FakeMirror mirror{env};
};

}  // namespace zorvanel::test
