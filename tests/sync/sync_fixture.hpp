// What the sync tests share: a run time, the fake launcher server, a recording shell, and a
// game folder and cache folder in a temporary folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "manifest/manifest.hpp"
#include "support/fake_launcher_server.hpp"
#include "support/file_util.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel::test {

// One "sync-progress" or "task-progress" event as the pages get it.
struct ProgressEvent {
  std::string name;
  std::string stage;  // empty for "task-progress"
  float percent = 0;
  std::string message;
  bool operator==(const ProgressEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ProgressEvent& e) {
  return os << "{" << e.name << ", " << e.stage << ", " << e.percent << ", " << e.message << "}";
}

// The progress events sent so far, in order; only those named `only` when given.
inline std::vector<ProgressEvent> progress_events(const RecordingShell& shell, std::string_view only = {}) {
  std::vector<ProgressEvent> out;
  for (const auto& e : shell.events()) {
    if (e.name != "sync-progress" && e.name != "task-progress") continue;
    if (!only.empty() && e.name != only) continue;
    auto j = nlohmann::json::parse(e.payload);
    out.push_back({e.name, j.value("stage", ""), j["percent"].get<float>(), j["message"].get<std::string>()});
  }
  return out;
}

class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture() {}

  static manifest::Manifest parse(const ManifestSpec& spec) {
    auto m = manifest::parse_manifest(manifest_json(spec));
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : manifest::Manifest{};
  }

  TestEnvironment env;
  Runtime& runtime = env.runtime;
  FakeLauncherServer server{env};
  RecordingShell& shell = env.shell;
  TempDir dir;
  std::filesystem::path game = dir / "game";
  std::filesystem::path mods = game / "mods";
  std::filesystem::path cache = dir / "cache";
};

}  // namespace zorvanel::test

// The names the sync tests use without their namespace.
namespace zorvanel::sync {
namespace stdfs = std::filesystem;
using test::ManifestSpec;
using test::read_file;
using test::Reply;
using test::write_file;
}  // namespace zorvanel::sync
