#include <gtest/gtest.h>

#include "platform/detail/windows_command_line.hpp"

namespace zorvanel::platform {
namespace {

TEST(WindowsCommandLine, ArgumentsSurviveTheRuntimeSplitRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {R"(C:\dir\)", R"(C:\dir\)"},                   // no blank: backslashes stay as they are
      {R"(C:\with blank\)", R"("C:\with blank\\")"},  // trailing backslash doubled before the quote
      {R"(a\\"b)", R"("a\\\\\"b")"},                  // backslashes before a quote doubled, quote escaped
      {R"(a\b c)", R"("a\b c")"},                     // inner backslashes stay single
      {"-Dzorv.ticket=abc", "-Dzorv.ticket=abc"},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\Java\bin\java.exe)", {"-version"}),
            R"("C:\Program Files\Java\bin\java.exe" -version)");
  EXPECT_EQ(windows_command_line("cmd.exe", {"/c", R"(C:\My Games\swap.bat)"}),
            R"("cmd.exe" /c "C:\My Games\swap.bat")");
}

}  // namespace
}  // namespace zorvanel::platform
