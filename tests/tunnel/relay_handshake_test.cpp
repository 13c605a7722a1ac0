// How a relay meets the game server: the key-exchange groups it offers and the one it
// ends up with, and the sockets of both its connections sending small segments at once.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/sockets.hpp"
#include "tls_peers.hpp"
#include "tunnel_fixture.hpp"

namespace zorvanel::test {
namespace {

// Whether the linked OpenSSL can offer the hybrid post-quantum group (3.5 and later).
bool knows_hybrid_group() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  const bool known = ctx && SSL_CTX_set1_groups_list(ctx, "X25519MLKEM768") == 1;
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return known;
}

TEST_F(TunnelTest, OffersTheHybridGroupFirstAndTakesWhatTheServerTakes) {
  const bool hybrid = knows_hybrid_group();
#ifdef _WIN32
  // The Windows build links its own OpenSSL, one that knows it.
  ASSERT_TRUE(hybrid) << "the Windows build's OpenSSL has no X25519MLKEM768";
#endif
  const std::vector<std::string> offered =
      hybrid ? std::vector<std::string>{"X25519MLKEM768", "X25519", "secp256r1", "secp384r1"}
             : std::vector<std::string>{"X25519", "secp256r1", "secp384r1"};
  struct Case {
    const char* what;
    std::string server_groups;  // "": the server library's defaults
    std::string agreed;
  };
  const Case cases[] = {
      {"server with the library's defaults", "", hybrid ? "X25519MLKEM768" : "X25519"},
      {"server limited to X25519", "X25519", "X25519"},
      {"server limited to P-256", "secp256r1", "secp256r1"},
      {"server limited to P-384", "secp384r1", "secp384r1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsTestServer server(echo_session, {.identity = nullptr, .groups = c.server_groups});
    GameClient game(start("127.0.0.1", server.port(), "localhost"));
    ASSERT_TRUE(game.send("ping"));
    EXPECT_EQ(game.read_exact(4), "ping");
    game.end_output();
    EXPECT_EQ(game.read_to_end(), "");
    ASSERT_TRUE(server.wait_finished(1));

    const auto handshakes = server.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].offered_groups, offered);
    EXPECT_EQ(handshakes[0].group, c.agreed);
  }
  runtime.shutdown();
  EXPECT_TRUE(relay_errors().empty());
}

TEST_F(TunnelTest, BothConnectionsOfARelaySendSmallSegmentsAtOnce) {
  TlsTestServer server(echo_session);
  const std::uint16_t port = start("127.0.0.1", server.port(), "localhost");
  GameClient game(port);
  ASSERT_TRUE(game.send("ping"));
  ASSERT_EQ(game.read_exact(4), "ping");  // the relay has both its connections by now

  std::vector<net::OpenConnection> game_side;  // the tunnel's end of the game's connection
  std::vector<net::OpenConnection> server_side;
  std::vector<net::OpenConnection> games_own;  // the game's end, which nobody switched
  for (const net::OpenConnection& c : net::loopback_connections()) {
    if (c.local_port == port) game_side.push_back(c);
    if (c.peer_port == server.port()) server_side.push_back(c);
    if (c.peer_port == port) games_own.push_back(c);
  }
  ASSERT_EQ(game_side.size(), 1u);
  ASSERT_EQ(server_side.size(), 1u);
  ASSERT_EQ(games_own.size(), 1u);
  EXPECT_TRUE(net::no_delay(game_side[0].fd));
  EXPECT_TRUE(net::no_delay(server_side[0].fd));
  EXPECT_FALSE(net::no_delay(games_own[0].fd));
}

}  // namespace
}  // namespace zorvanel::test
