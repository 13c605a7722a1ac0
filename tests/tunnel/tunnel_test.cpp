// Setting the tunnel up: where it listens, and when it cannot be set up at all.
#include <cstdlib>
#include <fstream>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "manifest/manifest.hpp"
#include "support/temp_dir.hpp"
#include "tls_peers.hpp"
#include "tunnel/tunnel.hpp"
#include "tunnel_fixture.hpp"

namespace zorvanel::test {
namespace {

// Only the fixed head of the warning; the port and the system's error text follow it, so the tests
// match it with logs.starting.
constexpr std::string_view kFallbackWarning =
    "preferred relay port unavailable, falling back to ephemeral (JEI bookmark dir will differ this launch)";

class TunnelStart : public TunnelTest {
 protected:
  // A preferred port of 0 lets the tunnel take any free port; the relay deadlines keep their
  // defaults.
  Result<std::uint16_t> start_on(std::uint16_t preferred, const manifest::TlsTunnel& tls) {
    return runtime.block_on(tunnel::start_tls_tunnel(context, tls, preferred));
  }
  // No preferred port is passed, so the tunnel's own default applies.
  Result<std::uint16_t> start_default(const manifest::TlsTunnel& tls) {
    return runtime.block_on(tunnel::start_tls_tunnel(context, tls));
  }
};

TEST_F(TunnelStart, ListensOnLoopbackOnlyAndSaysWhereItLeads) {
  TlsTestServer server(echo_session);
  auto port = start_on(0, {"127.0.0.1", server.port(), "localhost"});
  ASSERT_TRUE(port) << port.error();

  // Exactly one listening record, naming the local port, the destination and the verify host in
  // that order.
  const auto listening = logs.starting(log::Level::Info, "mc tls tunnel listening");
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0].target, kTunnelTarget);
  EXPECT_EQ(listening[0].message, "mc tls tunnel listening local_port=" + std::to_string(*port) +
                                      " tls_host=\"127.0.0.1\" tls_port=" + std::to_string(server.port()) +
                                      " verify_host=\"localhost\"");

  // A four-byte round trip through the tunnel and the echo session shows the relay works end to
  // end.
  GameClient game(*port);
  ASSERT_TRUE(game.send("ping"));
  EXPECT_EQ(game.read_exact(4), "ping");

  // Bound to 127.0.0.1 itself, not to every address: another address of the machine
  // (here another loopback one, which a wildcard listener would answer) finds nothing.
  GameClient stranger(*port, "127.0.0.2");
  // The client's connect fails at construction and leaves no descriptor, so connected() is false.
  EXPECT_FALSE(stranger.connected()) << "reached the tunnel through 127.0.0.2";
}

TEST_F(TunnelStart, TakesThePreferredPortElseAnyFreeOne) {
  // Port 1 as the destination: this test only connects to the local listener and never relays
  // bytes.
  const manifest::TlsTunnel tls{"127.0.0.1", 1, std::nullopt};
  std::uint16_t preferred = 0;
  {
    // A probe bound to port 0 finds a free loopback port; it is closed at the end of the scope,
    // which leaves that port for the tunnel.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    preferred = probe.local_endpoint().port();
  }
  auto first = start_on(preferred, tls);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, preferred);
  // Getting the preferred port logs no fallback warning.
  EXPECT_TRUE(logs.starting(log::Level::Warn, kFallbackWarning).empty());

  // A second launch while the first listener lives.
  auto second = start_on(preferred, tls);
  ASSERT_TRUE(second) << second.error();
  // The first tunnel still holds the port, so the second falls back to another one and warns
  // exactly once.
  EXPECT_NE(*second, preferred);
  const auto warned = logs.starting(log::Level::Warn, kFallbackWarning);
  ASSERT_EQ(warned.size(), 1u);
#ifdef _WIN32
  // WSAEADDRINUSE; the text is the system's (Wine has none for the socket errors).
  const std::string head = std::string(kFallbackWarning) + " port=" + std::to_string(preferred) + " e=\"";
  // rfind from position 0 only matches at the start, so this is a prefix test; the system's text
  // in between is left open.
  EXPECT_EQ(warned[0].message.rfind(head, 0), 0u) << warned[0].message;
  EXPECT_TRUE(warned[0].message.ends_with(" (os error 10048)\"")) << warned[0].message;
#else
  // Here the whole message, error text and code included, is compared.
  EXPECT_EQ(warned[0].message, std::string(kFallbackWarning) + " port=" + std::to_string(preferred) +
                                   " e=\"Address already in use (os error 98)\"");
#endif
  // The fallback port accepts connections as well.
  GameClient game(*second);
  EXPECT_TRUE(game.connected());
}

TEST_F(TunnelStart, PrefersPort25599) {
  // Other tests of this machine may hold 25599; then the warning must name it.
  auto port = start_default({"127.0.0.1", 1, std::nullopt});
  ASSERT_TRUE(port) << port.error();
  // The warning is checked only when the fallback happened.
  if (*port != tunnel::kPreferredRelayPort) {
    const auto warned = logs.starting(log::Level::Warn, kFallbackWarning);
    ASSERT_EQ(warned.size(), 1u);
    // The surrounding spaces keep a longer port number that begins with 25599 from matching.
    EXPECT_NE(warned[0].message.find(" port=25599 "), std::string::npos) << warned[0].message;
  }
}

// An environment variable set for one scope, then removed.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) { set(value.c_str()); }
  ~ScopedVariable() { set(nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const char* value) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable, which the destructor relies on.
    _putenv_s(name_, value ? value : "");
#else
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
};

TEST_F(TunnelStart, TrustsTheBuiltInRootsAndNothingOfTheSystemsStore) {
  // The system's store gets the test CA: OpenSSL reads the file SSL_CERT_FILE names.
  TempDir dir;
  // The temporary stream is flushed and closed at the end of this statement, before the variable
  // points at the file.
  std::ofstream(dir / "system-roots.pem") << TestPki::shared().ca_pem();
  ScopedVariable system_roots("SSL_CERT_FILE", path_to_text(dir / "system-roots.pem"));

  struct Case {
    const char* what;
    tls::TrustedRoots roots;
    bool test_ca_added;  // as the tests add it: the context's extra CA
    bool reaches;
  };
  // The system store now holds the test CA, so it reaches; the built-in set alone lacks it and the
  // handshake fails; adding it as the extra CA restores the connection.
  const Case cases[] = {
      {"system store", tls::TrustedRoots::System, false, true},
      {"built-in set", tls::TrustedRoots::BuiltIn, false, false},
      {"built-in set and the test CA", tls::TrustedRoots::BuiltIn, true, true},
  };
  TlsTestServer server(echo_session);
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the records lets relay_errors count only this case's errors.
    logs.clear();
    context.trusted_roots = c.roots;
    // An empty string removes the extra CA that the fixture's constructor set.
    context.extra_ca_pem = c.test_ca_added ? TestPki::shared().ca_pem() : "";
    // Each case starts a fresh tunnel, so the roots and extra CA set just above take effect for
    // it.
    GameClient game(start("127.0.0.1", server.port(), "localhost"));
    ASSERT_TRUE(game.connected());
    ASSERT_TRUE(game.send("ping"));
    if (c.reaches) {
      EXPECT_EQ(game.read_exact(4), "ping");
      continue;
    }
    ++refused;
    // A refused handshake ends the game's connection without a byte.
    EXPECT_EQ(game.read_to_end(), "");
    // The relay error may be logged after the game sees the end, so it is awaited before counting.
    ASSERT_TRUE(wait_for_record(kRelayError));
    const auto errors = relay_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("tls handshake: "), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[0].message.find("unable to get local issuer certificate"), std::string::npos) << errors[0].message;
  }
  // Each case made one connection to the server; the refused ones must equal its failed
  // handshakes.
  ASSERT_TRUE(server.wait_finished(std::size(cases)));
  EXPECT_EQ(server.failed_handshakes(), refused);
}

TEST_F(TunnelStart, RefusedTlsSettingsStartNothing) {
  context.extra_ca_pem = "not a certificate";
  auto port = start_on(0, {"127.0.0.1", 1, std::nullopt});
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().starts_with("tls settings: extra CA: ")) << port.error();
  // Settings refused before listening leave no listening record at all.
  EXPECT_TRUE(logs.containing("mc tls tunnel listening").empty());
}

}  // namespace
}  // namespace zorvanel::test
