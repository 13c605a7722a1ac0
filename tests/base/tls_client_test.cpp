// Which verification names the TLS client takes, and as what.
#include <gtest/gtest.h>

#include "base/tls_client.hpp"

namespace zorvanel::tls {
namespace {

// Accepted names keep their letters, case and underscores as written, except that one trailing dot
// is dropped. A 63-character label is still accepted; the refused cases show that 64 is not.
// Dotted IPv4 and bare IPv6 literals are flagged as addresses.
TEST(ServerName, TakesDnsNamesAndAddresses) {
  struct Case {
    std::string text;
    std::string name;
    bool ip;
  };
  const Case cases[] = {
      {"localhost", "localhost", false},
      {"play.zorvanel.example", "play.zorvanel.example", false},
      {"mc-01.Example_Host.org", "mc-01.Example_Host.org", false},
      {"trailing.dot.example.", "trailing.dot.example", false},
      {std::string(63, 'a') + ".example", std::string(63, 'a') + ".example", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"::1", "::1", true},
      {"2001:db8::10", "2001:db8::10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto name = ServerName::parse(c.text);
    // ASSERT stops at the first refused case and prints parse's own error text, so no dereference
    // is made of a missing name.
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(name->text(), c.name);
    EXPECT_EQ(name->is_ip(), c.ip);
  }
}

// Every refused text must fail with the same message quoting the input as given. The cases cover
// empty labels, hyphens at label edges, spaces, wildcards, bracketed or port-carrying addresses,
// one over-long label and one over-long name.
TEST(ServerName, RefusesWhatIsNeither) {
  const std::string refused[] = {
      "",  // an empty verify_host counts as present, and is no name
      ".",
      "a..b",
      "-edge.example",
      "edge-.example",
      "two words",
      "star*.example",
      "[::1]",
      "host:25565",
      std::string(64, 'a') + ".example",
      std::string(254, 'a'),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    auto name = ServerName::parse(text);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), "invalid server name \"" + text + "\"");
  }
}

}  // namespace
}  // namespace zorvanel::tls
