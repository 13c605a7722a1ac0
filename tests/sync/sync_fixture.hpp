// What the sync tests share: a run time, the fake launcher server, a recording shell, and a
// game folder and cache folder in a temporary folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "manifest/manifest.hpp"
#include "support/fake_launcher_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture() {
    env.context.runtime = &runtime;
    env.context.shell = &shell;
  }

  static manifest::Manifest parse(const ManifestSpec& spec) {
    auto m = manifest::parse_manifest(manifest_json(spec));
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : manifest::Manifest{};
  }

  Runtime runtime{2, 4};
  TestEnvironment env;
  FakeLauncherServer server{env};
  RecordingShell shell;
  TempDir dir;
  std::filesystem::path game = dir / "game";
  std::filesystem::path mods = game / "mods";
  std::filesystem::path cache = dir / "cache";
};

}  // namespace zorvanel::test
