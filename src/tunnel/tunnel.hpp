// The local TLS tunnel: when the manifest's server record asks for it, the game connects
// in the clear to a listener on 127.0.0.1 (port 25599, else any free port), and every
// connection made there is carried over TLS to the game server's TLS port. The listener
// lives until the process ends.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "base/result.hpp"

namespace zorvanel {
struct Context;
}
namespace zorvanel::manifest {
struct TlsTunnel;
}

namespace zorvanel::tunnel {

// Binds the local listener and starts its accept loop as a task of its own; answers the
// local port, or why the tunnel could not be set up (the caller then connects directly).
asio::awaitable<Result<std::uint16_t>> start_tls_tunnel(const Context& ctx, const manifest::TlsTunnel& tls);

}  // namespace zorvanel::tunnel
