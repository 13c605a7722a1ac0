// The fingerprint sources checked against what the system shows through other files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/processor_text.hpp"

namespace zorvanel::platform {
namespace {

// Reads the whole file as bytes, and a file that cannot be opened gives empty text. Nothing is
// trimmed.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FingerprintSources, MachineIdAsStored) {
  if (!std::filesystem::exists("/etc/machine-id")) GTEST_SKIP() << "no /etc/machine-id here";
  EXPECT_EQ(machine_guid(), file_text("/etc/machine-id"));  // the trailing line feed stays
}

TEST(FingerprintSources, VolumeSerialIsTheRootFileSystemsIdentifierFolded) {
  // stat prints the two 32-bit halves of the identifier as 16 hex digits.
  ProcessSpec spec;
  spec.program = "stat";
  // `stat -f -c %i /` prints the root file system's identifier as 16 hex digits. XOR-ing the two
  // 8-digit halves gives the expected serial: "0000000100000002" gives 1 ^ 2 = 3.
  spec.args = {"-f", "-c", "%i", "/"};
  auto child = start_process(spec);
  ASSERT_TRUE(child.ok());
  char buf[64];
  const auto n = (*child)->read_stdout(buf, sizeof buf);
  ASSERT_EQ((*child)->wait(), 0);
  // A failed read (n ≤ 0) gives empty text, which the size check then rejects.
  const std::string hex(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  ASSERT_GE(hex.size(), 16u) << hex;
  const auto first = static_cast<std::uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
  const auto second = static_cast<std::uint32_t>(std::stoul(hex.substr(8, 8), nullptr, 16));
  EXPECT_EQ(system_volume_serial(), first ^ second);
}

TEST(FingerprintSources, AdaptersMatchTheKernelsInterfaceList) {
  auto list = adapter_hardware_addresses();
  ASSERT_TRUE(list);
  std::multiset<std::string> ours;
  for (const auto& mac : *list) {
    char text[18];
    // Each six-byte address is formatted as 17 characters of lowercase colon-separated hex, the
    // same form as the kernel's `address` files. Multisets make duplicate addresses count on both
    // sides.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    ours.insert(text);
  }
  std::multiset<std::string> kernel;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
    std::string addr = file_text(e.path() / "address");
    if (!addr.empty() && addr.back() == '\n') addr.pop_back();
    // Interfaces whose address is not six bytes long, or that have no address, are left out of the
    // comparison.
    if (addr.size() == 17) kernel.insert(addr);  // six-byte hardware addresses
  }
  EXPECT_EQ(ours, kernel);
}

TEST(FingerprintSources, ProcessorAsTheKernelReportsIt) {
  std::ifstream in("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  // Only the first processor's block is read, because reading stops at the first blank line.
  for (std::string line; std::getline(in, line) && !line.empty();) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Spaces and tabs before the colon are trimmed, so "cpu family\t: 6" gives the key "cpu
    // family". The value starts two characters after the colon.
    key.erase(key.find_last_not_of(" \t") + 1);
    fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  const std::string vendor = fields["vendor_id"];
  if (vendor != "GenuineIntel" && vendor != "AuthenticAMD") GTEST_SKIP() << "processor " << vendor;
  // The kernel names family and model by the same rule for these two vendors.
  EXPECT_EQ(processor_text(cpu_identification()),
            vendor + ":" + fields["cpu family"] + ":" + fields["model"] + ":" + fields["stepping"]);
}

}  // namespace
}  // namespace zorvanel::platform
