// Setting up the tunnel: TLS settings, the loopback listener and its accept loop.
#include "tunnel/tunnel.hpp"

#include "core/context.hpp"
#include "core/log.hpp"
#include "base/runtime.hpp"
#include "base/tls_client.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel::tunnel {

namespace {

using asio::ip::tcp;

const log::Logger kLog{"tunnel"};

// A listener on the loopback address and `port` (0: any free port).
Result<tcp::acceptor> bind_loopback(const asio::any_io_executor& executor, std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(executor);
  asio::error_code ec;
  auto failed = [&] { return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")"); };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed();
#if !defined(_WIN32)
  // Lets a new launcher take the port while connections of an earlier one linger in
  // TIME_WAIT; it never lets two listeners share it. (Windows' flag of this name would,
  // so it is left alone there.)
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  acceptor.bind(endpoint, ec);
  if (ec) return failed();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed();
  return acceptor;
}

}  // namespace

asio::awaitable<Result<std::uint16_t>> start_tls_tunnel(const Context& ctx, const manifest::TlsTunnel& tls) {
  return start_tls_tunnel(ctx, tls, kPreferredRelayPort);
}

asio::awaitable<Result<std::uint16_t>> start_tls_tunnel(const Context& ctx, const manifest::TlsTunnel& tls,
                                                        std::uint16_t preferred_port, RelayDeadlines deadlines) {
  const std::string verify_host = tls.verify_host.value_or(tls.host);
  const std::string host = tls.host;
  const std::uint16_t port = tls.port;

  CO_TRY_INTO(tls::ClientSettings settings, tls::ClientSettings::create(ctx.extra_ca_pem, ctx.trusted_roots));

  auto executor = ctx.runtime.executor();
  auto listener = bind_loopback(executor, preferred_port);
  if (!listener) {
    kLog.warn("preferred relay port unavailable, falling back to ephemeral (JEI bookmark dir will differ this launch)",
              {{"port", preferred_port}, {"e", listener.error()}});
    listener = bind_loopback(executor, 0);
    if (!listener) co_return fail(std::move(listener).error());
  }
  asio::error_code ec;
  const tcp::endpoint local = listener->local_endpoint(ec);
  if (ec) co_return fail(ec.message());
  const std::uint16_t local_port = local.port();

  kLog.info("mc tls tunnel listening",
            {{"local_port", local_port}, {"tls_host", host}, {"tls_port", port}, {"verify_host", verify_host}});
  ctx.runtime.spawn(run_tunnel_listener(ctx.runtime, std::move(*listener),
                                        std::make_shared<const tls::ClientSettings>(std::move(settings)), host,
                                        verify_host, port, {}, deadlines));
  co_return local_port;
}

}  // namespace zorvanel::tunnel
