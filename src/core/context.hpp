// The one context the process builds at start-up and hands to the modules: build
// settings, the shell (events, windows, URL opening), the run time and the process-wide
// HTTP clients. Tests build their own with loopback URLs, a test CA and recording fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/build_settings.hpp"
#include "core/http_clients.hpp"
#include "core/shell_handle.hpp"
#include "result/result.hpp"

namespace zorvanel {

class Runtime;

struct Context {
  BuildSettings settings;
  ShellHandle* shell = nullptr;  // never null while the launcher runs
  Runtime* runtime = nullptr;
  // PEM of a certificate authority trusted besides the system's roots. Empty in release
  // builds; only tests set it.
  std::string extra_ca_pem;
  // The role clients, built on first use from `settings` and `extra_ca_pem`: reach them
  // through http_client(ctx, HttpRole::...) (app/http_clients.hpp).
  HttpClients http_clients;
  // Where the data folder may live: the executable's own path (or the system's message
  // when it cannot be read) and the user's roaming data folder. Unset: the platform's
  // answers; tests point them at temporary folders.
  std::function<Result<std::filesystem::path>()> executable_path;
  std::function<std::optional<std::filesystem::path>()> roaming_data_dir;
};

}  // namespace zorvanel
