#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/line_splitter.hpp"

namespace zorvanel {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max_line = 0, bool* ok = nullptr) {
  LineSplitter s(max_line);
  std::vector<std::string> lines;
  auto sink = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  bool all = true;
  for (const auto& c : chunks) all = all && s.feed(c, sink);
  all = all && s.finish(sink);
  if (ok) *ok = all;
  return lines;
}

TEST(LineSplitter, LinesAcrossPiecesWithLfOrCrLf) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split({"data: {\"a\"", ":1}\r\n", "\r\n: ping\n"}), (V{"data: {\"a\":1}", "", ": ping"}));
  EXPECT_EQ(split({"a\r", "\nb\n\nc"}), (V{"a", "b", "", "c"}));  // CR and LF in two pieces
  EXPECT_EQ(split({"x\r\r\n"}), (V{"x\r"}));                      // only one CR is removed
  EXPECT_EQ(split({"last\r"}), (V{"last\r"}));                    // no LF: nothing removed
  EXPECT_EQ(split({"", "\n"}), (V{""}));
  EXPECT_TRUE(split({}).empty());
}

TEST(LineSplitter, LimitAndStoppingSink) {
  bool ok = true;
  split({"1234", "56\nab\n"}, 5, &ok);
  EXPECT_FALSE(ok);
  split({"12345\n"}, 5, &ok);
  EXPECT_TRUE(ok);
  split({"1234567"}, 5, &ok);  // a line still growing past the limit
  EXPECT_FALSE(ok);
  // A line at the limit whose CR and LF come in two pieces is as good as in one piece.
  split({"12345\r", "\nab\n"}, 5, &ok);
  EXPECT_TRUE(ok);
  split({"12345\r"}, 5, &ok);  // the last line keeps its CR: one byte too long
  EXPECT_FALSE(ok);
  split({"1234\r"}, 5, &ok);
  EXPECT_TRUE(ok);

  LineSplitter s;
  int seen = 0;
  EXPECT_FALSE(s.feed("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace zorvanel
