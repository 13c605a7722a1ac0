// Numbers as JSON text: the shortest form that reads back as the same value, as the
// writers lay them out.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json_record.hpp"

namespace zorvanel::json {
namespace {

// Integral values keep a trailing .0 so they read back as floats, NaN and infinities become null,
// and -0.0 keeps its sign. f32 writes 1e-6 as 0.000001 where f64 writes 1e-6, so the switch to
// exponent form differs between the widths.
TEST(JsonNumber, FloatsInShortestForm) {
  const std::pair<float, const char*> f32_cases[] = {
      {5.0f, "5.0"},
      {91.3f, "91.3"},
      {-1.0f, "-1.0"},
      {0.1f, "0.1"},
      {100.0f, "100.0"},
      {1e-7f, "1e-7"},
      {1e-6f, "0.000001"},
      {3.4028235e38f, "3.4028235e38"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e13f, "1e13"},
      {1234567.0f, "1234567.0"},
      {0.81f, "0.81"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  // A fresh Writer for each case, so str() holds only that one number.
  for (const auto& [v, text] : f32_cases) EXPECT_EQ(Writer().f32(v).str(), text) << text;

  const std::pair<double, const char*> f64_cases[] = {
      {1e20, "1e20"},       {1e16, "1e16"},         {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},    {1e-6, "1e-6"},         {0.1, "0.1"},
      {1.5e300, "1.5e300"}, {-2.5e-10, "-2.5e-10"}, {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : f64_cases) EXPECT_EQ(Writer().f64(v).str(), text) << text;
}

// The values include the largest and smallest normal floats and 16777217.0f, which the float
// literal itself already rounds. Each is read back as a double and narrowed before comparing.
TEST(JsonNumber, FloatsReadBackToTheSameValue) {
  for (const float v : {91.3f, 1e-7f, 3.4028235e38f, 1.17549435e-38f, 16777217.0f, 0.3f}) {
    const std::string text = format_f32(v);
    Reader r(text);
    double back = 0;
    ASSERT_TRUE(r.read_f64(back)) << format_f32(v);
    EXPECT_EQ(static_cast<float>(back), v) << format_f32(v);
  }
  // Doubles include 0.1 + 0.2, which is not 0.3 and needs all its digits, the smallest subnormal
  // and the largest finite double.
  for (const double v : {0.1 + 0.2, 1e20, 5e-324, 1.7976931348623157e308, 123456789.125}) {
    const std::string text = format_f64(v);
    Reader r(text);
    double back = 0;
    ASSERT_TRUE(r.read_f64(back)) << format_f64(v);
    EXPECT_EQ(back, v) << format_f64(v);
  }
}

}  // namespace
}  // namespace zorvanel::json
