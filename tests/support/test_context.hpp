// A launcher context for tests: a temporary folder standing in for the executable's
// folder ("app/zorvanel-launcher") and the user's roaming data folder ("roaming"), the
// build settings with loopback URLs and a recording shell (with the window "main"). The
// data folder is then data_dir() = app/zorvanel. No run time is set: tests that start
// tasks make one and put it into ctx().runtime.
#pragma once

#include <filesystem>
#include <optional>

#include "app/context.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel::test {

class TestContext {
 public:
  TestContext();

  Context& ctx() { return ctx_; }
  RecordingShell& shell() { return shell_; }
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path app_dir() const { return dir_ / "app"; }
  std::filesystem::path roaming_dir() const { return dir_ / "roaming"; }
  // The data folder beside the stand-in executable.
  std::filesystem::path data_dir() const { return app_dir() / "zorvanel"; }

  // Change where the data folder may live (nullopt: the system knows none).
  void set_executable(std::optional<std::filesystem::path> exe) { exe_ = std::move(exe); }
  void set_roaming(std::optional<std::filesystem::path> roaming) { roaming_ = std::move(roaming); }

 private:
  TempDir dir_;
  RecordingShell shell_;
  std::optional<std::filesystem::path> exe_;
  std::optional<std::filesystem::path> roaming_;
  Context ctx_;
};

}  // namespace zorvanel::test
