#include "tunnel_fixture.hpp"

#include <memory>

#include "base/tls_client.hpp"
#include "tunnel/tunnel.hpp"

namespace zorvanel::test {

std::uint16_t TunnelTest::start(const std::string& host, std::uint16_t port, std::optional<std::string> verify_host) {
  auto settings = tls::ClientSettings::create(context.extra_ca_pem);
  EXPECT_TRUE(settings) << settings.error();
  asio::ip::tcp::acceptor listener(runtime.executor(), {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t local = listener.local_endpoint().port();
  runtime.spawn(tunnel::run_tunnel_listener(runtime, std::move(listener),
                                            std::make_shared<const tls::ClientSettings>(std::move(*settings)), host,
                                            verify_host.value_or(host), port));
  return local;
}

}  // namespace zorvanel::test
