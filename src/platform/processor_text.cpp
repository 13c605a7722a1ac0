/*
 * Turns raw CPUID identification values into the text "vendor:family:model:stepping". The vendor
 * bytes are checked as UTF-8 before use, and the vendor decides which of the extended family and
 * model fields of leaf 1 count, following the vendors' CPUID rules.
 */
#include "platform/processor_text.hpp"

#include <cstdint>
#include <string_view>

namespace zorvanel::platform {

namespace {

// Strict check that rejects stray continuation bytes, cut-off sequences, overlong forms,
// surrogates and code points above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

enum class VendorClass { Intel, Amd, Other };

}  // namespace

std::string processor_text(const CpuIdentification& cpu) {
  std::string vendor;
  // Each register gives four characters, lowest byte first.
  for (std::uint32_t reg : cpu.vendor_regs) {
    for (int b = 0; b < 4; ++b) vendor.push_back(static_cast<char>((reg >> (8 * b)) & 0xFF));
  }
  // The replacement keeps the vendor part valid UTF-8 whatever bytes the processor reports.
  if (!valid_utf8(vendor)) vendor = "InvalidVendorString";
  const VendorClass vc = vendor == "GenuineIntel"                                 ? VendorClass::Intel
                         : (vendor == "AuthenticAMD" || vendor == "HygonGenuine") ? VendorClass::Amd
                                                                                  : VendorClass::Other;
  std::uint32_t family = 0, model = 0, stepping = 0;
  if (cpu.max_basic_leaf >= 1) {
    const std::uint32_t eax = cpu.leaf1_eax;
    stepping = eax & 0xF;
    const std::uint32_t base_model = (eax >> 4) & 0xF;
    const std::uint32_t base_family = (eax >> 8) & 0xF;
    const std::uint32_t ext_model = (eax >> 16) & 0xF;
    const std::uint32_t ext_family = (eax >> 20) & 0xFF;
    // Unknown vendors always get the extended fields added. Example: leaf1_eax 0x000906EA gives
    // stepping 10, base model 14, base family 6 and extended model 9; for Intel the family stays 6
    // and the model is 9*16+14 = 158.
    family = (base_family == 15 || vc == VendorClass::Other) ? ((base_family + ext_family) & 0xFF) : base_family;
    const bool extended_model = (vc == VendorClass::Intel && (base_family == 6 || base_family == 15)) ||
                                (vc == VendorClass::Amd && base_family == 15) || vc == VendorClass::Other;
    model = extended_model ? ext_model * 16 + base_model : base_model;
  }
  return vendor + ":" + std::to_string(family) + ":" + std::to_string(model) + ":" + std::to_string(stepping);
}

}  // namespace zorvanel::platform
