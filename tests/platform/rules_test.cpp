#include <gtest/gtest.h>

#include <cstring>

#include "platform/rules.hpp"

namespace zorvanel::platform {
namespace {

struct VersionCase {
  std::uint32_t major, minor, build;
  const char* version;
  bool supported;
};

TEST(WindowsVersion, NameAndSupportRule) {
  const VersionCase cases[] = {
      {6, 1, 7601, "Windows 7 (build 7601)", false},
      {6, 2, 9200, "Windows 8 (build 9200)", false},
      {6, 3, 9600, "Windows 8.1 (build 9600)", false},
      {6, 0, 6002, "Windows (build 6002)", false},
      {6, 4, 9841, "Windows (build 9841)", false},
      {10, 0, 17762, "Windows 10 (build 17762)", false},
      {10, 0, 17763, "Windows 10 (build 17763)", true},
      {10, 0, 18362, "Windows 10 (build 18362)", true},
      {10, 0, 21999, "Windows 10 (build 21999)", true},
      {10, 0, 22000, "Windows 11 (build 22000)", true},
      {10, 0, 22631, "Windows 11 (build 22631)", true},
      {10, 5, 17000, "Windows 10 (build 17000)", false},  // the minor version plays no part
      {11, 0, 100, "Windows (build 100)", true},
      {5, 1, 2600, "Windows (build 2600)", false},
  };
  for (const auto& c : cases) {
    const SystemSupport s = windows_support(c.major, c.minor, c.build);
    EXPECT_EQ(s.version, c.version) << c.major << "." << c.minor << "." << c.build;
    EXPECT_EQ(s.supported, c.supported) << c.version;
  }
}

CpuIdentification cpu(const char (&vendor)[13], std::uint32_t max_leaf, std::uint32_t eax) {
  CpuIdentification id;
  id.max_basic_leaf = max_leaf;
  std::memcpy(&id.vendor_regs[0], vendor, 4);  // EBX
  std::memcpy(&id.vendor_regs[1], vendor + 4, 4);  // EDX
  std::memcpy(&id.vendor_regs[2], vendor + 8, 4);  // ECX
  id.leaf1_eax = eax;
  return id;
}

// Leaf 1 EAX from its fields.
std::uint32_t leaf1(std::uint32_t ef, std::uint32_t em, std::uint32_t bf, std::uint32_t bm, std::uint32_t stepping) {
  return ef << 20 | em << 16 | bf << 8 | bm << 4 | stepping;
}

TEST(ProcessorText, FamilyAndModelFollowTheVendorClass) {
  struct Case {
    CpuIdentification id;
    const char* text;
  } cases[] = {
      {cpu("GenuineIntel", 22, leaf1(0, 9, 6, 14, 10)), "GenuineIntel:6:158:10"},
      {cpu("AuthenticAMD", 16, leaf1(8, 7, 15, 1, 0)), "AuthenticAMD:23:113:0"},
      {cpu("HygonGenuine", 13, leaf1(9, 0, 15, 1, 1)), "HygonGenuine:24:1:1"},
      // Intel family 15 takes both extensions; other Intel families keep the extended
      // family out and take the extended model only for family 6.
      {cpu("GenuineIntel", 5, leaf1(1, 2, 15, 3, 4)), "GenuineIntel:16:35:4"},
      {cpu("GenuineIntel", 5, leaf1(1, 2, 5, 3, 4)), "GenuineIntel:5:3:4"},
      // AMD below family 15 uses the base fields alone.
      {cpu("AuthenticAMD", 5, leaf1(1, 2, 6, 3, 4)), "AuthenticAMD:6:3:4"},
      // Any other vendor always adds both extensions.
      {cpu("  Shanghai  ", 5, leaf1(1, 2, 6, 3, 4)), "  Shanghai  :7:35:4"},
      // The family is kept to 8 bits.
      {cpu("GenuineIntel", 5, leaf1(255, 0, 15, 0, 0)), "GenuineIntel:14:0:0"},
      // Without leaf 1 all three numbers are 0, whatever EAX holds.
      {cpu("GenuineIntel", 0, leaf1(0, 9, 6, 14, 10)), "GenuineIntel:0:0:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(processor_text(c.id), c.text);
}

TEST(ProcessorText, VendorThatIsNotUtf8IsReplacedAndCountsAsOther) {
  CpuIdentification id = cpu("GenuineIntel", 1, leaf1(1, 2, 6, 3, 4));
  id.vendor_regs[0] = 0xFF756E47;  // "Gun\xFF"
  EXPECT_EQ(processor_text(id), "InvalidVendorString:7:35:4");
  id.vendor_regs[0] = 0x00000000;  // NUL bytes are valid UTF-8 and stay in the text
  EXPECT_EQ(processor_text(id), std::string("\0\0\0\0ineIntel:7:35:4", 19));
}

TEST(WindowsCommandLine, ArgumentsSurviveTheRuntimeSplitRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {R"(C:\dir\)", R"(C:\dir\)"},                            // no blank: backslashes stay as they are
      {R"(C:\with blank\)", R"("C:\with blank\\")"},           // trailing backslash doubled before the quote
      {R"(a\\"b)", R"("a\\\\\"b")"},                           // backslashes before a quote doubled, quote escaped
      {R"(a\b c)", R"("a\b c")"},                              // inner backslashes stay single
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
