/*
 * Reads /proc/meminfo and os-release into the memory and system facts. The parsers work on plain
 * text and read_file is the only file access. for_each_line splits the text into lines, and each
 * parser keys a line by its first ':' or '='.
 */
#include "platform/linux/system_facts.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace zorvanel::platform {
namespace linux_form {
namespace {

// Strips spaces, tabs and carriage returns from both ends; an all-blank text gives an empty view.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

template <class F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    f(text.substr(0, nl));
    // A last line without a newline is still passed; a trailing newline adds no empty last line,
    // but an empty line between two newlines is passed.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// "  16318508 kB" -> bytes
std::optional<std::uint64_t> meminfo_value(std::string_view v) {
  v = trim(v);
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Text without leading digits fails, and so does a number too large for 64 bits.
  if (ec != std::errc() || p == v.data()) return std::nullopt;
  const std::string_view unit = trim(std::string_view(p, v.data() + v.size() - p));
  if (unit.empty()) return n;
  // "16318508 kB" gives 16710152192 bytes; any unit other than kB or none leaves the value
  // unknown.
  if (unit == "kB") return n * 1024;
  return std::nullopt;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available, free;
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (key == "MemTotal") total = meminfo_value(value);
    else if (key == "MemAvailable") available = meminfo_value(value);
    else if (key == "MemFree") free = meminfo_value(value);
  });
  if (!total) return std::nullopt;
  MemoryStatus m;
  m.total_bytes = *total;
  // Without MemAvailable, MemFree stands in; without both, available is 0.
  m.available_bytes = available ? *available : free.value_or(0);
  return m;
}

std::optional<std::string> parse_os_release_name(std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields;
  for_each_line(text, [&](std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      const char q = raw.front();
      // Inside quotes, reading stops at the matching quote or the line's end; in double quotes a
      // backslash keeps the next character as it is.
      for (std::size_t i = 1; i < raw.size() && raw[i] != q; ++i) {
        if (q == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
    } else {
      value = std::string(raw);
    }
    // A repeated key keeps its last value.
    fields[std::string(line.substr(0, eq))] = value;
  });
  if (auto it = fields.find("PRETTY_NAME"); it != fields.end() && !it->second.empty()) return it->second;
  if (auto it = fields.find("NAME"); it != fields.end() && !it->second.empty()) {
    auto v = fields.find("VERSION");
    // NAME=Foo with VERSION=2 gives "Foo 2"; an empty or missing VERSION leaves NAME alone.
    return v != fields.end() && !v->second.empty() ? it->second + " " + v->second : it->second;
  }
  return std::nullopt;
}

}  // namespace linux_form

std::optional<SystemSupport> system_support() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  std::optional<std::string> name;
  for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = linux_form::read_file(p)) {
      name = linux_form::parse_os_release_name(*text);
      // A file without a usable name lets the next path be tried.
      if (name) break;
    }
  }
  SystemSupport s;
  // Linux always counts as supported; only a failing uname gives nullopt.
  s.supported = true;
  // Name "Foo 2" and release "6.1.0" give "Foo 2 (build 6.1.0)"; without any name the kernel's
  // sysname is used.
  s.version = name.value_or(u.sysname) + " (build " + u.release + ")";
  return s;
}

std::optional<MemoryStatus> memory_status() {
  auto text = linux_form::read_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return linux_form::parse_meminfo(*text);
}

}  // namespace zorvanel::platform
