// One Play's world for the unit tests: the faked servers (support/play_servers.hpp), a
// sandboxed data folder, a recording shell and a run time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_client/profile.hpp"
#include "core/paths.hpp"
#include "base/runtime.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/log_capture.hpp"
#include "support/play_servers.hpp"
#include "support/shell_events.hpp"

namespace zorvanel::test {

class PlayWorld : public PlayServers {
 public:
  PlayWorld();
  ~PlayWorld();

  // The device key made and registered with the game server, and, unless told otherwise,
  // "profile.json" of "Steve" written.
  void sign_in(bool with_profile = true);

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
  LauncherSandbox box{env.context};
  Runtime& runtime = env.runtime;
};

}  // namespace zorvanel::test
