#include <gtest/gtest.h>

#include <cstring>

#include "platform/processor_text.hpp"

namespace zorvanel::platform {
namespace {

CpuIdentification cpu(const char (&vendor)[13], std::uint32_t max_leaf, std::uint32_t eax) {
  CpuIdentification id;
  id.max_basic_leaf = max_leaf;
  std::memcpy(&id.vendor_regs[0], vendor, 4);      // EBX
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

}  // namespace
}  // namespace zorvanel::platform
