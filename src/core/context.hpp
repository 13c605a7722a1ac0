// The one context the process builds at start-up and hands to the modules: build
// settings, the shell (events, windows, URL opening), the run time, the clock and the
// process-wide HTTP clients, and the one instance of whatever else a module keeps for the
// whole process. Tests build their own with loopback URLs, a test CA, a clock of their own
// and recording fakes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "core/build_settings.hpp"
#include "core/http_clients.hpp"
#include "core/shell_handle.hpp"
#include "base/trusted_roots.hpp"
#include "result/result.hpp"

namespace zorvanel {

class Runtime;

// The wall clock the launcher reads: request signatures and ticket expiries use it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct Context {
  Context(BuildSettings settings, ShellHandle& shell, Runtime& runtime)
      : settings(std::move(settings)), shell(shell), runtime(runtime) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  BuildSettings settings;
  ShellHandle& shell;
  Runtime& runtime;
  // The system's clock; tests set another before the context is used.
  WallClock clock = [] { return std::chrono::system_clock::now(); };
  // The roots the HTTP clients and the tunnel trust: the built-in set on Windows, the
  // system's store elsewhere (base/trusted_roots.hpp). Tests may choose either.
  tls::TrustedRoots trusted_roots = tls::kPlatformRoots;
  // PEM of a certificate authority trusted besides those roots. Empty in release builds;
  // only tests set it.
  std::string extra_ca_pem;
  // The role clients, built on first use from `settings`, `trusted_roots` and
  // `extra_ca_pem`: reach them
  // through http_client(ctx, HttpRole::...) (core/http_clients.hpp).
  HttpClients http_clients;
  // Where the data folder may live: the executable's own path (or the system's message
  // when it cannot be read) and the user's roaming data folder. Unset: the platform's
  // answers; tests point them at temporary folders.
  std::function<Result<std::filesystem::path>()> executable_path;
  std::function<std::optional<std::filesystem::path>()> roaming_data_dir;
  // How long the Java version probe waits for a candidate's "-version" answer before it
  // kills the candidate and passes it over. Tests shorten it.
  std::chrono::steady_clock::duration java_probe_deadline = std::chrono::seconds(15);

  // The one T of this context, built (default-constructed) on first use and kept as long
  // as the context: what a module keeps for the whole process, such as the chat's one
  // subscription. Safe from any thread.
  template <class T>
  T& instance() const {
    std::lock_guard lock(instances_mutex_);
    auto& slot = instances_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  mutable std::mutex instances_mutex_;
  // Hashed, not ordered: with mingw's libstdc++ the order of type_index is no strict weak
  // order between a type with linkage and one of an anonymous namespace (one compares by
  // address, the other by name), and a tree ordered by it loses entries. Equality and the
  // hash agree on every platform.
  mutable std::unordered_map<std::type_index, std::shared_ptr<void>> instances_;
};

}  // namespace zorvanel
