// The built-in root set: every certificate compiled in is read into the TLS settings that
// ask for it, and only there.
#include <gtest/gtest.h>

#include "base/tls_client.hpp"
#include "base/trusted_roots.hpp"
#include "support/test_pki.hpp"

namespace zorvanel::tls {
namespace {

std::size_t pem_blocks(std::string_view pem) {
  std::size_t n = 0;
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++n;
  }
  return n;
}

TEST(BuiltInRoots, EveryCertificateOfTheSetIsReadAndTheTestCaAddsOne) {
  const std::size_t blocks = pem_blocks(builtin_roots_pem());
  EXPECT_GT(blocks, 100u);  // Debian 12's package holds some 140 public roots

  auto builtin = ClientSettings::create("", TrustedRoots::BuiltIn);
  ASSERT_TRUE(builtin) << builtin.error();
  EXPECT_EQ(builtin->root_count(), blocks);

  auto with_ca = ClientSettings::create(test::TestPki::shared().ca_pem(), TrustedRoots::BuiltIn);
  ASSERT_TRUE(with_ca) << with_ca.error();
  EXPECT_EQ(with_ca->root_count(), blocks + 1);
}

}  // namespace
}  // namespace zorvanel::tls
