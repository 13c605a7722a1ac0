// Strict base64 and hex.
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.hpp"

namespace zorvanel::encoding {
namespace {

// Copies the decoded bytes into a std::string so they compare directly with the char input of each
// case.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, EncodesWithPadding) {
  // Inputs of 0 to 4 bytes cover each padding length. In the last case the bytes FB FF split into
  // the 6-bit groups 62, 63 and 60 plus two zero bits, so it checks '+', '/' and one '='.
  const std::pair<const char*, const char*> cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(std::string_view(in)), out);
    const auto back = base64_decode(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(as_text(*back), in);
  }
  // Output takes 4 characters per started 3-byte group: 32 bytes make 11 groups and 44 characters,
  // 64 bytes make 22 groups and 88.
  EXPECT_EQ(base64_encode(std::string(32, '\0')).size(), 44u);
  EXPECT_EQ(base64_encode(std::string(64, '\x7f')).size(), 88u);
}

TEST(Base64, RefusesNonCanonicalText) {
  // Offsets count characters from zero. In Zh== the symbol h is 33, binary 100001. One byte uses
  // only its top two bits, so the set low bit is refused, while Zg== (g is 32) decodes.
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v$A==", "Invalid symbol 36, offset 4."},
      {"Zm9v YQ==", "Invalid symbol 32, offset 4."},
      {"Zm-_", "Invalid symbol 45, offset 2."},  // URL alphabet
      {"Zg=a", "Invalid symbol 97, offset 3."},
      {"Zg", "Invalid padding"},  // padding missing
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Z", "Invalid input length."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [in, message] : cases) {
    const auto r = base64_decode(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), message) << in;
  }
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  EXPECT_EQ(hex_encode(std::string_view("\x00\x1A\xFF", 3)), "001aff");
  const auto r = hex_decode("00aBcD");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Bytes{0x00, 0xAB, 0xCD}));
  EXPECT_TRUE(hex_decode("")->empty());
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "Odd number of digits"},
      {"0g", "Invalid character 'g' at position 1"},
      {"zz00", "Invalid character 'z' at position 0"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0\n", "Invalid character '\\n' at position 1"},
  };
  for (const auto& [in, message] : cases) {
    const auto d = hex_decode(in);
    ASSERT_FALSE(d) << in;
    EXPECT_EQ(d.error(), message);
  }
}

}  // namespace
}  // namespace zorvanel::encoding
