/*
 * Checks the digest helpers: digest_hex turns "abc" into fixed hex strings for each hash format,
 * and digest_equals matches hex strings ignoring ASCII case only.
 */
#include <gtest/gtest.h>

#include <string>

#include "sync/detail/digest.hpp"

namespace zorvanel::sync {
namespace {

TEST(Digests, HexOfEachFormat) {
  EXPECT_EQ(digest_hex(std::string_view("abc"), HashFormat::Sha256),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_hex(std::string_view("abc"), HashFormat::Sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest_hex(std::string_view("abc"), HashFormat::Sha512).substr(0, 16), "ddaf35a193617aba");
  // 128 hex digits, two per byte of a 64-byte digest; only the first 16 are compared above.
  EXPECT_EQ(digest_hex(std::string_view("abc"), HashFormat::Sha512).size(), 128u);
}

TEST(Digests, ComparisonFoldsAsciiCaseOnly) {
  const std::string d = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string expected;
    bool equal;
  };
  // Whitespace, empty text, a 40-digit prefix and a longer digest all differ, so nothing is
  // trimmed and no prefix matches.
  const Case cases[] = {
      {d, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {" " + d, false},
      {d + "\n", false},
      {"", false},
      {d.substr(0, 40), false},
      {digest_hex(std::string_view("abc"), HashFormat::Sha512), false},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_equals(d, c.expected), c.equal) << "'" << c.expected << "'";
}

}  // namespace
}  // namespace zorvanel::sync
