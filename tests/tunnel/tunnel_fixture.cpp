/*
 * Starts the fixture's tunnel by blocking on the run time until start_tls_tunnel settles; a failed
 * start is recorded as a non-fatal test failure and answered as port 0.
 */
#include "tunnel_fixture.hpp"

#include "manifest/manifest.hpp"
#include "tunnel/tunnel.hpp"

namespace zorvanel::test {

std::uint16_t TunnelTest::start(const std::string& host, std::uint16_t port, std::optional<std::string> verify_host,
                                tunnel::RelayDeadlines deadlines) {
  const manifest::TlsTunnel tls{host, port, std::move(verify_host)};
  auto started = runtime.block_on(tunnel::start_tls_tunnel(context, tls, 0, deadlines));
  EXPECT_TRUE(started) << started.error();
  return started ? *started : 0;
}

}  // namespace zorvanel::test
