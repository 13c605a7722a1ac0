// The process-wide HTTP clients, one per role, each built once on first use and kept
// until the process ends. A role's client carries its user agent, its time-out and the
// context's trusted roots and extra CA; every user of a role shares that client's
// connections.
//
//   role            user agent                  whole-request time-out
//   Api             "ZorvanelLauncher/<ver>"    15 s   (account calls, join tickets, JEI)
//   Chat            "ZorvanelLauncher/<ver>"    15 s   (chat messages, players, Telegram)
//   ChatStream      "ZorvanelLauncher/<ver>"    none   (the chat event stream)
//   Download        "ZorvanelLauncher/<ver>"    300 s  (manifests, mirror, game files)
//   UpdateCheck     none                        10 s   (the release feed)
//   UpdateDownload  none                        300 s  (the update package)
//
// Usage: `auto client = http_client(ctx, HttpRole::Api); if (!client) ...; client->send(req)`.
#pragma once

#include <memory>
#include <string>

#include "core/build_settings.hpp"
#include "base/http.hpp"
#include "result/result.hpp"

namespace zorvanel {

struct Context;

enum class HttpRole { Api, Chat, ChatStream, Download, UpdateCheck, UpdateDownload };
inline constexpr int kHttpRoleCount = 6;

// The settings of a role's client as the table above gives them.
http::ClientConfig http_role_config(HttpRole role, const BuildSettings& settings, const std::string& extra_ca_pem,
                                    tls::TrustedRoots roots = tls::kPlatformRoots);

// The per-context store of the role clients. Safe from any thread: callers that arrive
// while a client is being built wait for it. A failed build is kept and answered again;
// it is never retried.
class HttpClients {
 public:
  HttpClients();
  ~HttpClients();
  HttpClients(HttpClients&&) noexcept;
  HttpClients& operator=(HttpClients&&) noexcept;

  // For tests: settings used instead of the role's own when its client is first built
  // (shorter time-outs, say). Has no effect once that client exists.
  void preset(HttpRole role, http::ClientConfig config);

  // The role's client, built with `fallback` unless a preset was given.
  Result<http::Client> get(HttpRole role, const http::ClientConfig& fallback) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The role's client for this context (built from the context's settings, trusted roots
// and extra CA).
// The error text says why the client could not be built.
Result<http::Client> http_client(const Context& ctx, HttpRole role);

}  // namespace zorvanel
