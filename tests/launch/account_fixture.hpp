// A signed-in player for the launch tests: the fake game server on a test environment,
// a sandboxed data folder with the device key and "profile.json" of "Steve" (registered
// with the fake server), and a run time of its own for the tasks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api_client/profile.hpp"
#include "app/paths.hpp"
#include "base/runtime.hpp"
#include "keystore/keystore.hpp"
#include "support/fake_game_server.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/log_capture.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

class SignedInPlayer {
 public:
  explicit SignedInPlayer(bool with_profile = true) {
    box.ctx().runtime = &runtime;
    auto key = keystore::load_or_create_signing_key(box.data_dir());
    EXPECT_TRUE(key.ok());
    if (key) game.add_account("Steve", key->pubkey_b64());
    if (with_profile) {
      auto saved = api::save_profile(box.data_dir() / "profile.json",
                                     api::Profile{"Steve", "uuid-Steve", key ? key->pubkey_b64() : "", "zorvanel", 1});
      EXPECT_TRUE(saved.ok());
    }
  }
  ~SignedInPlayer() { runtime.shutdown(); }

  Context& ctx() { return env.context; }
  RecordingShell& shell() { return box.shell(); }
  std::filesystem::path data_dir() const { return box.data_dir(); }
  Paths paths() const {
    Paths p;
    p.root = box.data_dir();
    p.game_dir = p.root / "game";
    p.cache_dir = p.root / "cache";
    p.session_file = p.root / "session.json";
    return p;
  }
  // How many requests the game server got at `path`.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : env.api.requests()) n += r.path == path;
    return n;
  }

  LogCapture logs;
  TestEnvironment env;
  LauncherSandbox box{env.context};
  FakeGameServer game{env.api};
  Runtime runtime{2, 4};
};

}  // namespace zorvanel::test
