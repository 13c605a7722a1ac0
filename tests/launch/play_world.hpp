// Everything one Play talks to, faked on 127.0.0.1: the game server (with the player
// "Steve" registered for this device's key), the launcher server with the channel's
// signed manifest and its mirror of the vendors' files (the NeoForge bundle, version
// files, client, libraries, assets), a sandboxed data folder, a recording shell and a run
// time. The game is the stand-in game (standin_game.hpp) run by the Java 17 of this
// machine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_client/profile.hpp"
#include "app/paths.hpp"
#include "base/runtime.hpp"
#include "support/fake_game_server.hpp"
#include "support/fake_launcher_server.hpp"
#include "support/fake_mirror.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/log_capture.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

// One "sync-progress" step.
struct Step {
  std::string stage;
  float percent = 0;
  std::string message;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s);

class PlayWorld {
 public:
  PlayWorld();
  ~PlayWorld();

  // The device key made and registered with the game server, and, unless told otherwise,
  // "profile.json" of "Steve" written.
  void sign_in(bool with_profile = true);

  // The manifest of the stable channel for a game run by this machine's Java 17, whose
  // stand-in keeps running until the file "stop" appears in the game folder (jvm_args
  // can change that), and everything the game preparation fetches.
  ManifestSpec game_manifest();
  void publish(const ManifestSpec& spec);
  FakeGame publish_game();

  // Lets a running stand-in game end.
  void stop_game();

  Context& ctx() { return env.context; }
  RecordingShell& shell() { return box.shell(); }
  std::filesystem::path data_dir() const { return box.data_dir(); }
  Paths paths() const;  // of the stable channel

  std::vector<Step> steps();
  std::vector<std::string> log_lines();  // the "mc-log" texts
  bool has_line(std::string_view line);
  // Waits for an "mc-log" line (guard time-out); false when it did not come.
  bool wait_for_line(std::string_view line);
  std::size_t api_requests_to(std::string_view path) const;

  LogCapture logs;
  TestEnvironment env;
  LauncherSandbox box{env.context};
  FakeGameServer game{env.api};
  FakeLauncherServer launcher{env};
  FakeMirror mirror{env};
  Runtime runtime{2, 8};  // last: stopped before everything its tasks use
};

}  // namespace zorvanel::test
