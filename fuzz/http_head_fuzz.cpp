// Fuzz target for the HTTP client's reader of an answer's head: the lines libcurl hands
// over one by one (status lines of interim, redirect and final answers, fields, folded
// fields, the empty line that ends a head). The input is cut into lines at line feeds,
// each handed over with its line feed as libcurl does. At the end of every head, and at
// the end of the input:
//  - each field's value is free of the spaces and tabs around it, and no name holds a colon;
//  - the head written again as lines ("HTTP/1.1 {code} {reason}", "{name}: {value}") reads
//    back as the same head;
//  - a field is found by its name in any letter case, as the first of that name;
//  - the announced length is the first Content-Length's value when that is a plain decimal
//    number, and nothing otherwise;
//  - the error for the status is one line: no control character in it.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace zorvanel;
using fuzz::check;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

template <class F>
std::string mapped(std::string_view s, F f) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), f);
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return mapped(a, lower) == mapped(b, lower); }

bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

void check_head(const http::ResponseHead& head) {
  for (const http::Header& h : head.headers) {
    check(h.name.find(':') == std::string::npos, "a field's name holds no colon");
    check(h.value.empty() || (!is_blank(h.value.front()) && !is_blank(h.value.back())),
          "a field's value has no space or tab around it");
  }
  check(head.reason.empty() || (!is_blank(head.reason.front()) && !is_blank(head.reason.back())),
        "the reason has no space or tab around it");

  // Written again, the head reads back the same.
  http::ResponseHead again;
  std::string status_line = "HTTP/1.1 " + std::to_string(head.status);
  if (!head.reason.empty()) status_line += " " + head.reason;
  check(http::read_head_line(again, status_line + "\r\n") == http::HeadLine::Status, "a status line reads as one");
  for (const http::Header& h : head.headers) {
    check(http::read_head_line(again, h.name + ": " + h.value + "\r\n") == http::HeadLine::Field,
          "a field written again reads as a field");
  }
  check(http::read_head_line(again, "\r\n") == http::HeadLine::End, "an empty line ends the head");
  check(again.status == head.status, "the code reads back");
  check(again.reason == head.reason, "the reason reads back");
  check(again.headers == head.headers, "the fields read back");

  for (const http::Header& h : head.headers) {
    const auto found = head.header(h.name);
    check(found && found == head.header(mapped(h.name, lower)) && found == head.header(mapped(h.name, upper)),
          "a field is found by its name in any letter case");
    const auto first = std::find_if(head.headers.begin(), head.headers.end(),
                                    [&](const http::Header& o) { return same_name(o.name, h.name); });
    check(*found == first->value, "a field found is the first of its name");
  }

  const auto length = head.content_length();
  const auto announced = head.header("content-length");
  if (!announced || announced->empty() ||
      !std::all_of(announced->begin(), announced->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    check(!length, "a length that is not a decimal number is none");
  } else {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(announced->data(), announced->data() + announced->size(), n);
    check(ec == std::errc() ? length == n : !length, "a decimal length is its number, when it fits");
  }

  check(!has_control_character(http::status_error(head).display()), "the status error is one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  http::ResponseHead head;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    const std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
    text.remove_prefix(line.size());
    const http::HeadLine kind = http::read_head_line(head, line);
    if (kind == http::HeadLine::Status) check(head.headers.empty(), "a status line starts a head without fields");
    if (kind == http::HeadLine::End) check_head(head);
  }
  check_head(head);
  return 0;
}
