// A game folder under a temporary folder, the fake launcher server with its mirror, a
// recording shell and a run time: what every game-file step needs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "base/runtime.hpp"
#include "support/fake_mirror.hpp"
#include "support/file_util.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/shell_events.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

class GameFilesTest : public ::testing::Test {
 protected:
  GameFilesTest() {
    paths.root = dir.path();
    paths.game_dir = dir / "game";
    paths.cache_dir = dir / "cache";
  }
  // The run time stops before the mirror and the folders its tasks use go.
  ~GameFilesTest() override { runtime.shutdown(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime.block_on(std::move(task));
  }

  std::vector<Step> steps() const { return progress_steps(shell); }
  std::vector<std::string> log_lines() const { return test::log_lines(shell); }

  const Context& ctx() const { return env.context; }

  TestEnvironment env;
  FakeMirror mirror{env};
  RecordingShell& shell = env.shell;
  TempDir dir{"zorvanel-gamefiles"};
  Paths paths;
  Runtime& runtime = env.runtime;
};

}  // namespace zorvanel::test

// The names the game-file and Play tests use without their namespace.
namespace zorvanel::game_files {
using Json = nlohmann::json;
using test::read_file;
using test::Reply;
using test::write_file;
}  // namespace zorvanel::game_files
namespace zorvanel::launch {
using Json = nlohmann::json;
using test::read_file;
using test::Reply;
using test::write_file;
}  // namespace zorvanel::launch
