/*
 * Gives each HttpRole its own lazily built http::Client. http_role_config derives the role's
 * settings. HttpClients::get builds the client at most once per role, from a stored preset if
 * there is one and otherwise from that config, and keeps the outcome for every later call.
 */
#include "core/http_clients.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/context.hpp"

namespace zorvanel {

using std::chrono::seconds;

http::ClientConfig http_role_config(HttpRole role, const BuildSettings& settings, const std::string& extra_ca_pem,
                                    tls::TrustedRoots roots) {
  http::ClientConfig c;
  c.roots = roots;
  c.extra_ca_pem = extra_ca_pem;
  switch (role) {
    case HttpRole::Api:
    case HttpRole::Chat:
      c.user_agent = settings.user_agent();
      c.timeout = seconds(15);
      break;
    case HttpRole::ChatStream:
      c.user_agent = settings.user_agent();
      // nullopt leaves this role without a timeout, unlike every other role.
      c.timeout = std::nullopt;
      break;
    case HttpRole::Download:
      c.user_agent = settings.user_agent();
      c.timeout = seconds(300);
      break;
    // The two update roles set no user agent, so they keep whatever ClientConfig has by default.
    case HttpRole::UpdateCheck: c.timeout = seconds(10); break;
    case HttpRole::UpdateDownload: c.timeout = seconds(300); break;
  }
  return c;
}

struct HttpClients::State {
  struct Slot {
    std::once_flag once;
    std::optional<Result<http::Client>> client;
    std::optional<http::ClientConfig> preset;
  };
  std::mutex preset_mu;
  std::array<Slot, kHttpRoleCount> slots;
};

HttpClients::HttpClients() : state_(std::make_unique<State>()) {}
HttpClients::~HttpClients() = default;
HttpClients::HttpClients(HttpClients&&) noexcept = default;
HttpClients& HttpClients::operator=(HttpClients&&) noexcept = default;

void HttpClients::preset(HttpRole role, http::ClientConfig config) {
  std::lock_guard lock(state_->preset_mu);
  state_->slots[static_cast<std::size_t>(role)].preset = std::move(config);
}

Result<http::Client> HttpClients::get(HttpRole role, const http::ClientConfig& fallback) const {
  State::Slot& slot = state_->slots[static_cast<std::size_t>(role)];
  // call_once builds the slot's client only once. A failed create is kept as well, so later calls
  // get the same error without retrying.
  std::call_once(slot.once, [&] {
    std::optional<http::ClientConfig> preset;
    {
      std::lock_guard lock(state_->preset_mu);
      // A preset stored after the first get of its role is never used.
      preset = slot.preset;
    }
    slot.client.emplace(http::Client::create(preset ? *preset : fallback));
  });
  return *slot.client;
}

Result<http::Client> http_client(const Context& ctx, HttpRole role) {
  // The fallback config is built on every call, but only the one from the first call for a role is
  // used.
  return ctx.http_clients.get(role, http_role_config(role, ctx.settings, ctx.extra_ca_pem, ctx.trusted_roots));
}

}  // namespace zorvanel
