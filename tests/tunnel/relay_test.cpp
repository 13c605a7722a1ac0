// The tunnel's relays between a game connection on the loopback listener and a TLS
// server, both real sockets on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "support/sockets.hpp"
#include "tls_peers.hpp"
#include "tunnel_fixture.hpp"

namespace zorvanel::test {
namespace {

using namespace std::chrono_literals;

struct CarryCase {
  const char* what;
  std::string host;
  std::optional<std::string> verify_host;
  std::string server_groups;
  std::string expected_server_name;  // "" for none (IP addresses are not sent)
};

TEST_F(TunnelTest, CarriesBothDirectionsToTheNamedServer) {
  const CarryCase cases[] = {
      {"IP host, no verify_host", "127.0.0.1", std::nullopt, "", ""},
      {"verify_host differs from host", "127.0.0.1", "localhost", "", "localhost"},
      {"host name with several addresses, one listening", "localhost", std::nullopt, "", "localhost"},
      {"server accepting only P-384", "127.0.0.1", "localhost", "secp384r1", "localhost"},
  };
  for (const CarryCase& c : cases) {
    SCOPED_TRACE(c.what);
    TlsTestServer server(echo_session, {.identity = nullptr, .groups = c.server_groups});
    const std::uint16_t port = start(c.host, server.port(), c.verify_host);

    GameClient game(port);
    ASSERT_TRUE(game.connected());
    const std::string hello = "\x10\x00handshake packet of the game";
    ASSERT_TRUE(game.send(hello));
    EXPECT_EQ(game.read_exact(hello.size()), hello);
    game.end_output();
    EXPECT_EQ(game.read_to_end(), "");
    EXPECT_EQ(game.end(), End::Clean);

    ASSERT_TRUE(server.wait_finished(1));
    EXPECT_EQ(server.server_names(), std::vector<std::string>{c.expected_server_name});
  }
  runtime.shutdown();
  EXPECT_TRUE(relay_errors().empty());
}

TEST_F(TunnelTest, CopiesBothDirectionsAtOnce) {
  // The game writes far more than the socket buffers hold before it reads anything back:
  // a relay that copied one direction at a time would stall.
  TlsTestServer server(echo_session);
  const std::uint16_t port = start("127.0.0.1", server.port(), "localhost");
  GameClient game(port);
  ASSERT_TRUE(game.connected());

  std::string payload(4 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131 + i / 8192) & 0xff);
  std::thread writer([&] {
    game.send(payload);
    game.end_output();
  });
  const std::string echoed = game.read_to_end();
  writer.join();
  EXPECT_EQ(game.end(), End::Clean);
  EXPECT_EQ(echoed.size(), payload.size());
  EXPECT_TRUE(echoed == payload);
}

// Bytes of a size, each piece of them telling where it belongs.
std::string pattern(std::size_t size, std::size_t piece) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((piece * 37 + i * 13 + i / 251) & 0xff);
  return bytes;
}

TEST_F(TunnelTest, RecordsOfEverySizeComeThroughWholeAndInOrder) {
  // Records from one byte to the largest, large ones beside small ones, reach the relay
  // together, so that one read of its socket meets many of them and ends inside one; the
  // game's pieces of as many sizes go the other way meanwhile, full buffers and part ones,
  // through sockets whose small buffers fill.
  const std::size_t record_sizes[] = {16384, 1,    16384, 2, 3, 16384, 100, 1000,  16383, 5, 16384, 16384, 7,
                                      8191,  8192, 8193,  1, 1, 1,     300, 12000, 16384, 4, 16384, 0,     16384};
  const std::size_t piece_sizes[] = {1,    8192, 8192, 8192,  8192, 8192,  3, 20000,
                                     8191, 8193, 1,    65536, 5,    40000, 2, 1 << 20};
  constexpr int kBursts = 3;
  std::vector<std::string> records;
  std::string downloaded;
  for (std::size_t i = 0; i < std::size(record_sizes); ++i) {
    if (record_sizes[i] == 0) continue;  // an empty write makes no record
    records.push_back(pattern(record_sizes[i], i));
    downloaded += records.back();
  }
  std::string expected_down;
  for (int b = 0; b < kBursts; ++b) expected_down += downloaded;
  std::vector<std::string> pieces;
  std::string expected_up;
  for (std::size_t i = 0; i < std::size(piece_sizes); ++i) {
    pieces.push_back(pattern(piece_sizes[i], i + 100));
    expected_up += pieces.back();
  }

  std::promise<std::pair<std::string, End>> received;
  TlsTestServer server(
      [&](TlsSession& s) {
        for (int b = 0; b < kBursts; ++b) {
          if (!s.write_together(records)) return;
        }
        s.end_output();
        std::string got = s.read_to_end();
        received.set_value({std::move(got), s.end()});
      },
      {.identity = nullptr, .groups = "", .receive_buffer = 4096});
  GameClient game(start("127.0.0.1", server.port(), "localhost"));
  ASSERT_TRUE(game.connected());
  // Once the first bytes are through, the relay's socket to the server is there: with a
  // small send buffer too, it takes the relay's writes in part.
  std::string got = game.read_exact(1);
  ASSERT_EQ(got.size(), 1u);
  for (const net::OpenConnection& c : net::loopback_connections()) {
    if (c.peer_port == server.port()) net::set_send_buffer(c.fd, 4096);
  }
  std::thread writer([&] {
    for (const std::string& piece : pieces) game.send(piece);
    game.end_output();
  });
  got += game.read_to_end();
  writer.join();
  EXPECT_EQ(game.end(), End::Clean);
  EXPECT_EQ(got.size(), expected_down.size());
  EXPECT_TRUE(got == expected_down);

  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [up, end] = future.get();
  EXPECT_EQ(end, End::Clean);
  EXPECT_EQ(up.size(), expected_up.size());
  EXPECT_TRUE(up == expected_up);
  ASSERT_TRUE(server.wait_finished(1));
  runtime.shutdown();
  EXPECT_TRUE(relay_errors().empty());
}

TEST_F(TunnelTest, ServerEndingFirstEndsTheGamesReadingSideOnly) {
  std::promise<std::pair<std::string, End>> received;
  TlsTestServer server([&](TlsSession& s) {
    s.write("bye");
    s.end_output();
    std::string rest = s.read_to_end();
    received.set_value({rest, s.end()});
  });
  const std::uint16_t port = start("127.0.0.1", server.port(), "localhost");
  GameClient game(port);
  ASSERT_TRUE(game.connected());

  EXPECT_EQ(game.read_to_end(), "bye");
  EXPECT_EQ(game.end(), End::Clean);
  // The game may still talk after the server ended its side; then it ends too.
  ASSERT_TRUE(game.send("late words"));
  game.end_output();
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [rest, end] = future.get();
  EXPECT_EQ(rest, "late words");
  EXPECT_EQ(end, End::Clean);  // close_notify, not a cut

  ASSERT_TRUE(server.wait_finished(1));
  runtime.shutdown();
  EXPECT_TRUE(relay_errors().empty());
}

TEST_F(TunnelTest, GameEndingFirstEndsTheServersReadingSideOnly) {
  std::promise<void> greeted;
  std::promise<std::pair<std::string, End>> received;
  TlsTestServer server([&](TlsSession& s) {
    std::string got = s.read_exact(4);
    greeted.set_value();
    got += s.read_to_end();
    received.set_value({got, s.end()});
    s.write("pong");
    s.end_output();
  });
  const std::uint16_t port = start("127.0.0.1", server.port(), "localhost");
  GameClient game(port);
  ASSERT_TRUE(game.connected());

  ASSERT_TRUE(game.send("ping"));
  // Once the server is reached (a game that ends its side before that has gone, and its
  // relay ends with it).
  ASSERT_EQ(greeted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  game.end_output();
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(std::string("ping"), End::Clean));
  EXPECT_EQ(game.read_to_end(), "pong");
  EXPECT_EQ(game.end(), End::Clean);

  ASSERT_TRUE(server.wait_finished(1));
  runtime.shutdown();
  EXPECT_TRUE(relay_errors().empty());
}

TEST_F(TunnelTest, ServerFailureEndsTheGamesConnection) {
  struct Case {
    const char* what;
    std::function<void(TlsSession&)> failure;
    std::vector<std::string> logged;  // one of these
  };
  const Case cases[] = {
#ifdef _WIN32
      // Wine's sockets now and then hand a reset that follows data to the reader as the
      // connection's end, which TLS then names an unexpected end.
      {"reset", [](TlsSession& s) { s.reset(); }, {"Connection reset by peer", "unexpected eof"}},
#else
      {"reset", [](TlsSession& s) { s.reset(); }, {"Connection reset by peer"}},
#endif
      {"TCP end without close_notify", [](TlsSession& s) { s.drop(); }, {"unexpected eof"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.clear();
    TlsTestServer server([&](TlsSession& s) {
      s.read_exact(5);
      c.failure(s);
    });
    const std::uint16_t port = start("127.0.0.1", server.port(), "localhost");
    GameClient game(port);
    ASSERT_TRUE(game.send("hello"));
    EXPECT_EQ(game.read_to_end(), "");
    EXPECT_NE(game.end(), End::Timeout);
    ASSERT_TRUE(wait_for_record(kRelayError));
    const auto errors = relay_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, kTunnelTarget);
    const auto names_it = [&](const std::string& text) { return errors[0].message.find(text) != std::string::npos; };
    EXPECT_TRUE(std::any_of(c.logged.begin(), c.logged.end(), names_it)) << errors[0].message;
  }
}

TEST_F(TunnelTest, GameFailureEndsTheServersConnection) {
  std::promise<void> greeted;
  std::promise<End> ended;
  TlsTestServer server([&](TlsSession& s) {
    s.read_exact(2);
    greeted.set_value();
    s.read_to_end();
    ended.set_value(s.end());
  });
  const std::uint16_t port = start("127.0.0.1", server.port(), "localhost");
  GameClient game(port);
  ASSERT_TRUE(game.send("hi"));
  ASSERT_EQ(greeted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  game.reset();

  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(end.get(), End::Broken);  // closed, but never ended cleanly for the game
  ASSERT_TRUE(wait_for_record("Connection reset by peer"));
  EXPECT_EQ(relay_errors().size(), 1u);
}

TEST_F(TunnelTest, RefusedPeersDropEachGameConnectionAndTheTunnelStaysUp) {
  static const TestPki unrelated = TestPki::create();
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    closed_port = probe.local_endpoint().port();
  }
  struct Case {
    const char* what;
    const ServerIdentity* identity;  // nullptr: no server at all
    std::optional<std::string> verify_host;
    const char* logged;
  };
  const Case cases[] = {
      {"certificate not valid for the name", &TestPki::shared().server(), "wrong.example", "hostname mismatch"},
      {"certificate from an unknown authority", &unrelated.server(), "localhost",
       "unable to get local issuer certificate"},
      {"verification name that is no name", &TestPki::shared().server(), "", "invalid server name"},
      {"nothing listening", nullptr, "localhost", "Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.clear();
    std::optional<TlsTestServer> server;
    if (c.identity) server.emplace(echo_session, TlsServerOptions{.identity = c.identity, .groups = ""});
    const std::uint16_t port = start("127.0.0.1", server ? server->port() : closed_port, c.verify_host);

    for (int attempt = 1; attempt <= 2; ++attempt) {
      GameClient game(port);
      ASSERT_TRUE(game.connected()) << "attempt " << attempt;
      game.send("login start");
      EXPECT_EQ(game.read_to_end(), "");
      EXPECT_NE(game.end(), End::Timeout);
    }
    // (The record follows the closing of both connections, so the game may see its drop first.)
    ASSERT_TRUE(wait_for_relay_errors(2));
    const auto errors = relay_errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors) EXPECT_NE(e.message.find(c.logged), std::string::npos) << e.message;
    if (server && std::string_view(c.logged) != "invalid server name") {
      ASSERT_TRUE(server->wait_finished(2));
      EXPECT_EQ(server->failed_handshakes(), 2);
    }
  }
}

#ifdef _WIN32
constexpr bool kDropsConnectionsToAFullQueue = false;  // (Windows refuses them at once)
#else
constexpr bool kDropsConnectionsToAFullQueue = true;
#endif

struct SilentCase {
  const char* what;
  SilentServer::Mode mode;
  // The one deadline that can run out (the other is far beyond the test), and its record.
  tunnel::RelayDeadlines deadlines;
  std::string gives_up_with;
};
const SilentCase kSilentServers[] = {
    {"server that never completes the connection",
     SilentServer::Mode::AcceptsNothing,
     {.connect = 300ms, .handshake = 10min},
     "connect 127.0.0.1:{port}: timed out after 300 ms"},
    {"server that accepts and never answers",
     SilentServer::Mode::AcceptsAndNeverAnswers,
     {.connect = 10min, .handshake = 300ms},
     "tls handshake: timed out after 300 ms"},
};

TEST_F(TunnelTest, ASilentServerIsGivenUpAtItsDeadline) {
  for (const SilentCase& c : kSilentServers) {
    if (c.mode == SilentServer::Mode::AcceptsNothing && !kDropsConnectionsToAFullQueue) continue;
    SCOPED_TRACE(c.what);
    logs.clear();
    SilentServer server(c.mode);
    const std::uint16_t port = start("127.0.0.1", server.port(), "localhost", c.deadlines);
    GameClient game(port);
    ASSERT_TRUE(game.connected());
    ASSERT_TRUE(game.send("login start"));
    // The game stays: only the deadline ends the relay, which then closes the game's side.
    EXPECT_EQ(game.read_to_end(), "");
    EXPECT_NE(game.end(), End::Timeout);
    ASSERT_TRUE(wait_for_relay_errors(1));
    const auto errors = relay_errors();
    ASSERT_EQ(errors.size(), 1u);
    std::string record = c.gives_up_with;
    if (const auto at = record.find("{port}"); at != std::string::npos) {
      record.replace(at, 6, std::to_string(server.port()));
    }
    EXPECT_NE(errors[0].message.find(record), std::string::npos) << errors[0].message;
  }
}

#ifdef _WIN32
TEST_F(TunnelTest, AGameLeavingWhileTheServerIsSilentEndsItsRelay) {
  GTEST_SKIP() << "counts the process's open descriptors in /proc/self/fd";
}
#else
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(TunnelTest, AGameLeavingWhileTheServerIsSilentEndsItsRelay) {
  constexpr std::size_t kGames = 20;
  // Deadlines far beyond the test: only the game's leaving can end these relays.
  const tunnel::RelayDeadlines patient{.connect = std::chrono::minutes(10), .handshake = std::chrono::minutes(10)};
  for (const SilentCase& c : kSilentServers) {
    SCOPED_TRACE(c.what);
    logs.clear();
    const bool accepts = c.mode == SilentServer::Mode::AcceptsAndNeverAnswers;
    SilentServer server(c.mode);
    const std::uint16_t port = start("127.0.0.1", server.port(), "localhost", patient);
    // One game first, so that what the tunnel keeps for good (its I/O thread's) is counted.
    std::size_t before = 0;
    for (std::size_t i = 1; i <= kGames + 1; ++i) {
      {
        GameClient game(port);
        ASSERT_TRUE(game.connected());
        ASSERT_TRUE(game.send("\x10\x00handshake packet of the game"));
        // With the relay waiting on the server's handshake, the game gives up and closes.
        if (accepts) ASSERT_TRUE(server.wait_accepted(i));
      }
      if (i == 1) {
        ASSERT_TRUE(wait_for_relay_errors(1));
        if (accepts) ASSERT_TRUE(server.wait_ended(1));
        before = open_descriptors();
      }
    }
    ASSERT_TRUE(wait_for_relay_errors(kGames + 1));
    if (accepts) ASSERT_TRUE(server.wait_ended(kGames + 1));
    EXPECT_EQ(open_descriptors(), before);
    for (const auto& e : relay_errors()) {
      EXPECT_NE(e.message.find("the game closed its connection before the server was reached"), std::string::npos)
          << e.message;
    }
  }
}
#endif

}  // namespace
}  // namespace zorvanel::test
