// Numbers as JSON text: the shortest form that reads back as the same value.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/json_record.hpp"

namespace zorvanel::json {
namespace {

// Lays out the shortest round-trip digits of a finite, non-zero value the way the usual JSON
// writers do: plain decimal within a range of magnitudes, exponent form outside it.
std::string layout_shortest(const char* sci, int max_plain, int min_small) {
  // sci: "[-]d[.ddd]e[+-]xx" from std::to_chars in scientific form.
  std::string out;
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::string digits;
  while (*p && *p != 'e') {
    if (*p != '.') digits += *p;
    ++p;
  }
  const int sci_exp = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  const int kk = sci_exp + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;   // exponent of the last digit
  if (k >= 0 && kk <= max_plain) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_small && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

template <class F>
std::string format_float(F v, int max_plain, int min_small) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific);
  *res.ptr = '\0';
  return layout_shortest(buf, max_plain, min_small);
}

}  // namespace

std::string format_f64(double v) { return format_float(v, 16, -5); }
std::string format_f32(float v) { return format_float(v, 13, -6); }

}  // namespace zorvanel::json
