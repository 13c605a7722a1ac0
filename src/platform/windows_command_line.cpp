/*
 * Builds a Windows command line that the usual argv splitting parses back into the same arguments.
 */
#include "platform/detail/windows_command_line.hpp"

namespace zorvanel::platform {

std::string quote_windows_argument(std::string_view arg) {
  // An empty argument is quoted so that it survives as "".
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, plus one to escape it: a\"b becomes "a\\\"b".
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes are doubled so the closing quote stays unescaped.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program path is quoted but never escaped.
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& a : args) {
    line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace zorvanel::platform
