// A game folder under a temporary folder, the fake launcher server with its mirror, a
// recording shell and a run time: what every game-file step needs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "base/runtime.hpp"
#include "support/fake_mirror.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

// One "sync-progress" payload. Defaulted equality compares every field, so percent must match
// exactly as a float.
struct Step {
  std::string stage;
  float percent = 0;
  std::string message;
  bool operator==(const Step&) const = default;
};

// Lets gtest print a failing Step as "stage percent message".
inline std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << s.stage << " " << s.percent << " " << s.message;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the file's bytes unchanged; if the file cannot be opened, the iterator range is empty
  // and "" comes back.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  // Creates the parent folders first. Binary mode with trunc replaces the whole file, with no
  // newline translation.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class GameFilesTest : public ::testing::Test {
 protected:
  GameFilesTest() {
    // Points the context at this fixture's shell and run time, so code under test records events
    // here and runs its coroutines here.
    env.context.shell = &shell;
    env.context.runtime = &runtime;
    paths.root = dir.path();
    paths.game_dir = dir / "game";
    paths.cache_dir = dir / "cache";
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks the calling thread until the coroutine finishes and hands back its value.
    return runtime.block_on(std::move(task));
  }

  // Every "sync-progress" event so far.
  std::vector<Step> steps() const {
    std::vector<Step> out;
    for (const RecordedEvent& e : shell.events_named("sync-progress")) {
      // parse throws on a malformed payload, and at() throws on a missing key, failing the test
      // instead of yielding a default Step.
      const auto j = nlohmann::json::parse(e.payload);
      out.push_back(
          {j.at("stage").get<std::string>(), j.at("percent").get<float>(), j.at("message").get<std::string>()});
    }
    return out;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : shell.events_named("mc-log"))
      out.push_back(nlohmann::json::parse(e.payload).get<std::string>());
    return out;
  }

  const Context& ctx() const { return env.context; }

  TestEnvironment env;
  FakeMirror mirror{env};
  RecordingShell shell{{"main"}};
  TempDir dir{"zorvanel-gamefiles"};
  Paths paths;
  Runtime runtime;  // last: stopped before the servers and folders go
};

}  // namespace zorvanel::test
