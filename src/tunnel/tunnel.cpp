// STAND-IN: the local TLS tunnel is not built yet. Starting it fails with a clear text, so
// that a manifest asking for the tunnel gets the direct connection with its warning. The
// tunnel replaces this file (and only this file).
#include "tunnel/tunnel.hpp"

namespace zorvanel::tunnel {

namespace {
constexpr const char* kNotBuiltText = "the local TLS tunnel is not built into this launcher yet";
}

asio::awaitable<Result<std::uint16_t>> start_tls_tunnel(const Context&, const manifest::TlsTunnel&) {
  co_return fail(kNotBuiltText);
}

}  // namespace zorvanel::tunnel
