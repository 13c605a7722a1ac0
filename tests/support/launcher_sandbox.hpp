// A data folder for tests: a temporary folder standing in for the executable's folder
// ("app/zorvanel-launcher") and the user's roaming data folder ("roaming"), and a
// recording shell with the window "main". The data folder is then data_dir() =
// app/zorvanel. It comes with a context of its own (loopback URLs, no servers, a small run
// time), or attaches to another one whose shell is a recording shell, e.g. a
// TestEnvironment's:
//
//   test::TestEnvironment env;
//   test::LauncherSandbox box(env.context);   // env.context now resolves box.data_dir()
#pragma once

#include <filesystem>
#include <optional>

#include "core/context.hpp"
#include "support/recording_shell.hpp"
#include "support/test_context.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel::test {

class LauncherSandbox {
 public:
  LauncherSandbox();
  explicit LauncherSandbox(Context& ctx);
  LauncherSandbox(const LauncherSandbox&) = delete;
  LauncherSandbox& operator=(const LauncherSandbox&) = delete;

  Context& ctx() { return *ctx_; }
  RecordingShell& shell() { return shell_; }
  Runtime& runtime() { return ctx_->runtime; }
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path app_dir() const { return dir_ / "app"; }
  std::filesystem::path roaming_dir() const { return dir_ / "roaming"; }
  // The data folder beside the stand-in executable.
  std::filesystem::path data_dir() const { return app_dir() / "zorvanel"; }

  // Change where the data folder may live (nullopt: the system knows none).
  void set_executable(std::optional<std::filesystem::path> exe) { exe_ = std::move(exe); }
  void set_roaming(std::optional<std::filesystem::path> roaming) { roaming_ = std::move(roaming); }

 private:
  void attach();

  TempDir dir_;
  std::optional<std::filesystem::path> exe_;
  std::optional<std::filesystem::path> roaming_;
  std::optional<BareContext> own_;
  Context* ctx_ = nullptr;
  RecordingShell& shell_;
};

}  // namespace zorvanel::test
