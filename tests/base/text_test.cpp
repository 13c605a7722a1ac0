// Unicode white space, ASCII lower-casing, UTF-8 checks, lossy decoding, percent-encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace zorvanel {
namespace {

TEST(Text, TrimUsesTheWhiteSpaceProperty) {
  const std::pair<std::string, std::string> cases[] = {
      {"  BETA\n", "BETA"},
      {"\xC2\xA0"
       "dev\xE3\x80\x80",
       "dev"},                                     // U+00A0, U+3000
      {"\x0b\x0c\r\t\xC2\x85x\xE1\x9A\x80", "x"},  // U+000B, U+000C, U+0085, U+1680
      {"\xE2\x80\x80\xE2\x80\x8A"
       "a b\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
       "a b"},
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // nor is U+FEFF
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},         // ill-formed bytes stay
      {" \xE3\x80", "\xE3\x80"},  // a cut U+3000 is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
  EXPECT_EQ(trim_white_space_start("\xE3\x80\x80 a "), "a ");
  EXPECT_EQ(trim_white_space_end(" a\xE3\x80\x80"), " a");
}

TEST(Text, SplitOnWhiteSpaceRuns) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("  -Xmx2G \t -Dx=1\xE3\x80\x80-Dy \n"), (V{"-Xmx2G", "-Dx=1", "-Dy"}));
  EXPECT_EQ(split_white_space("b e t a"), (V{"b", "e", "t", "a"}));
  EXPECT_TRUE(split_white_space(" \xC2\xA0 ").empty());
  EXPECT_EQ(split_white_space("a\xFF"
                              "b c"),
            (V{"a\xFF"
               "b",
               "c"}));
}

TEST(Text, AsciiLowercaseOnly) {
  EXPECT_EQ(ascii_lowercase("BeTa-09_\xC3\x89"), "beta-09_\xC3\x89");
  EXPECT_EQ(ascii_lowercase("\xEF\xBC\xA4\xEF\xBC\xA5\xEF\xBC\xB6"),
            "\xEF\xBC\xA4\xEF\xBC\xA5\xEF\xBC\xB6");  // full-width DEV
}

TEST(Text, Utf8ValidityAndLossyDecoding) {
  // input, valid?, lossy form
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xD0\xAF\xF0\x9F\x98\x80", true, "\xD0\xAF\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + R + "b"},
      {"\xC0\xAF", false, R + R},                  // overlong lead bytes are single errors
      {"\xE0\x80\xAF", false, R + R + R},          // E0 needs A0..BF next
      {"\xED\xA0\x80", false, R + R + R},          // encoded surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"\xE2\x82", false, R},                      // cut sequence: one replacement
      {"\xE2\x82"
       "a",
       false, R + "a"},
      {"\xF0\x9F\x98", false, R},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", false, R + "\xF0\x9F\x98\x80"},
      {"\x80\xBF", false, R + R},
      {std::string("\x00", 1), true, std::string("\x00", 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Text, PercentEncoding) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a&b=c#d+e f/g?%"), "a%26b%3Dc%23d%2Be%20f%2Fg%3F%25");
  EXPECT_EQ(percent_encode("\xD0\xAF"), "%D0%AF");
  EXPECT_EQ(percent_encode(""), "");
}

// Names as players and manifests write them: Cyrillic, spaces, emoji (outside the BMP, a
// surrogate pair on Windows), a folder and its file.
TEST(Text, PathsMadeFromTextReadBackTheSame) {
  for (const std::string text : {"мод.jar", "Мои моды/мод с пробелами 1.2.jar", "config/ёжик 🦔.toml",
                                 "/home/Пользователь/AppData", "plain.jar", " ведущий и хвостовой пробел "}) {
    SCOPED_TRACE(text);
    const std::filesystem::path p = path_from_text(text);
#ifndef _WIN32
    EXPECT_EQ(p.native(), text);  // here a name is its UTF-8 bytes
#endif
    EXPECT_EQ(path_to_text(p), text);
  }
  const std::filesystem::path file = path_from_text("Сборка") / path_from_text("мод 🦔.jar");
  EXPECT_EQ(path_to_text(file.filename()), "мод 🦔.jar");
  EXPECT_EQ(path_to_text(file.stem()), "мод 🦔");
  EXPECT_EQ(path_to_text(file.parent_path()), "Сборка");
}

// Here a name is bytes: ill-formed UTF-8 from the system still names its file, and only the
// text read back shows U+FFFD.
TEST(Text, IllFormedTextKeepsItsBytesAndReadsBackLossy) {
#ifdef _WIN32
  GTEST_SKIP() << "names are UTF-16 on Windows, not bytes (tests/windows checks that form)";
#else
  const std::filesystem::path p = path_from_text("/data/\xFF\xD0 x");
  EXPECT_EQ(p.native(), "/data/\xFF\xD0 x");
  EXPECT_EQ(path_to_text(p), "/data/\xEF\xBF\xBD\xEF\xBF\xBD x");
  EXPECT_EQ(path_to_text(path_from_text("/data/\xD0\xAF/x.json")), "/data/\xD0\xAF/x.json");
#endif
}

}  // namespace
}  // namespace zorvanel
