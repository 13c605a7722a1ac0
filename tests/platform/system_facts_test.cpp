/*
 * Tests the Linux form's system facts. The parsers are fed fixed texts: memory figures in the
 * meminfo layout, and os-release lines that yield a display name. The last two tests read the live
 * system and the process environment, and the folder test leaves HOME and XDG_DATA_HOME unset for
 * the rest of the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "platform/linux/system_facts.hpp"
#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

TEST(Meminfo, ReadsTotalAndAvailableInBytes) {
  // Each kB figure is multiplied by 1024, so 16318508 kB becomes 16710152192 bytes.
  const char* text =
      "MemTotal:       16318508 kB\n"
      "MemFree:         1234567 kB\n"
      "MemAvailable:   10000000 kB\n"
      "Buffers:          345678 kB\n";
  auto m = linux_form::parse_meminfo(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total_bytes, 16318508ull * 1024);
  EXPECT_EQ(m->available_bytes, 10000000ull * 1024);
}

TEST(Meminfo, OlderKernelsAndDamagedTexts) {
  auto old = linux_form::parse_meminfo("MemTotal: 2048 kB\nMemFree: 1024 kB\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->available_bytes, 1024u * 1024);  // MemFree stands in for MemAvailable

  // No result for empty text, a missing MemTotal, a non-numeric value, a unit other than kB, or a
  // key with trailing letters.
  EXPECT_FALSE(linux_form::parse_meminfo(""));
  EXPECT_FALSE(linux_form::parse_meminfo("MemFree: 1024 kB\n"));
  EXPECT_FALSE(linux_form::parse_meminfo("MemTotal: lots kB\n"));
  EXPECT_FALSE(linux_form::parse_meminfo("MemTotal: 12 MB\n"));
  EXPECT_FALSE(linux_form::parse_meminfo("MemTotalX: 12 kB\n"));
}

// Single or double quotes are stripped and backslash escapes undone. An empty PRETTY_NAME falls
// back to NAME, which is joined to VERSION by a space. With neither key there is no name.
TEST(OsRelease, NameFromPrettyNameElseNameAndVersion) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nNAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
      {"NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"PRETTY_NAME=\"\"\nNAME=Void\n", "Void"},
      {"ID=debian\n", std::nullopt},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(linux_form::parse_os_release_name(text), name) << text;
}

TEST(SystemFacts, ThisSystemIsSupportedAndNamedWithItsBuild) {
  auto s = system_support();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->supported);
  // The version needs some text, then " (build X)", where X holds no blank or parenthesis.
  EXPECT_TRUE(std::regex_match(s->version, std::regex(R"(.+ \(build [^ ()]+\))"))) << s->version;
}

TEST(Folders, RoamingFolderFollowsTheBaseDirectoryRules) {
  ::setenv("HOME", "/home/player", 1);
  ::setenv("XDG_DATA_HOME", "/data/player", 1);
  // An absolute XDG_DATA_HOME is taken as is, while a relative or empty one falls back to
  // HOME/.local/share.
  EXPECT_EQ(roaming_data_dir(), std::filesystem::path("/data/player"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(roaming_data_dir(), std::filesystem::path("/home/player/.local/share"));
  ::setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(roaming_data_dir(), std::filesystem::path("/home/player/.local/share"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  auto from_account = roaming_data_dir();  // the account database's home folder
  ASSERT_TRUE(from_account);
  // Only the last component is checked, since the account's home differs between machines.
  EXPECT_EQ(from_account->filename(), "share");
}

}  // namespace
}  // namespace zorvanel::platform
