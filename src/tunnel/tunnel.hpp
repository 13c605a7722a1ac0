// The local TLS tunnel: when the manifest's server record asks for it, the game connects
// in the clear to a listener on 127.0.0.1 (port 25599, else any free port), and every
// connection made there is carried over TLS to the game server's TLS port. The listener
// lives until the process ends.
//
// Only the loopback address is ever bound, and the tunnel only ever connects to the
// manifest's TLS endpoint, checking its certificate against the verification name
// (`verify_host`, else `host`), which is also the server name sent in the handshake.
// Records go to "zorvanel_launcher_lib::tunnel"; nothing of the tunnel fails a launch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "result/result.hpp"

namespace zorvanel {
struct Context;
class Runtime;
}  // namespace zorvanel
namespace zorvanel::manifest {
struct TlsTunnel;
}
namespace zorvanel::tls {
class ClientSettings;
}

namespace zorvanel::tunnel {

inline constexpr std::uint16_t kPreferredRelayPort = 25599;

// How long a relay waits for the game server before it gives the connection up: for the
// TCP connection (all of the host's addresses together) and then for the TLS handshake.
// A server that answers at all does so in well under a second; ten seconds leave room for
// a poor link and stay within what a player waits before trying again. Meanwhile the relay
// watches the game's side: when the game closes its connection (or its end of it) before
// the server was reached, the relay ends at once. Either way it ends with "tunnel relay
// ended with error" and closes both connections.
struct RelayDeadlines {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds handshake{10'000};
};

// Builds the TLS settings, binds the local listener and starts its accept loop as a
// detached task; answers the local port, or why the tunnel could not be set up (the
// caller then connects directly). The listener takes `preferred_port` (25599 unless
// given), else any free port, with the warning "preferred relay port unavailable, ...".
asio::awaitable<Result<std::uint16_t>> start_tls_tunnel(const Context& ctx, const manifest::TlsTunnel& tls);
asio::awaitable<Result<std::uint16_t>> start_tls_tunnel(const Context& ctx, const manifest::TlsTunnel& tls,
                                                        std::uint16_t preferred_port, RelayDeadlines deadlines = {});

// How the accept loop waits before it tries again after a failure that an immediate
// retry cannot cure: the process or the system is out of file handles, buffers or memory
// (EMFILE, ENFILE, ENOBUFS, ENOMEM), and the pending connection would fail again at once,
// at full speed. Empty: kAcceptPauseAfterResourceError on the run time's clock.
using AcceptPause = std::function<asio::awaitable<void>()>;
inline constexpr std::chrono::milliseconds kAcceptPauseAfterResourceError{100};

// Whether a failed accept is one of those resource failures.
bool accept_failure_needs_pause(const std::error_code& ec);

// The accept loop: one relay task per accepted connection, on the run time's I/O thread.
// Never returns on its own; a failed accept is logged and the loop goes on, at once, or
// after `pause` when the failure was a lack of resources.
asio::awaitable<void> run_tunnel_listener(Runtime& runtime, asio::ip::tcp::acceptor listener,
                                          std::shared_ptr<const tls::ClientSettings> settings, std::string host,
                                          std::string verify_host, std::uint16_t port, AcceptPause pause = {},
                                          RelayDeadlines deadlines = {});

// One local connection carried to `host`:`port` over TLS, both directions at once, until
// both have ended or one fails; a failure (the deadlines and the game leaving early among
// them) is logged as "tunnel relay ended with error", after both connections are closed.
asio::awaitable<void> relay_tunnel_connection(Runtime& runtime, asio::ip::tcp::socket local,
                                              std::shared_ptr<const tls::ClientSettings> settings, std::string host,
                                              std::string verify_host, std::uint16_t port,
                                              RelayDeadlines deadlines = {});

}  // namespace zorvanel::tunnel
