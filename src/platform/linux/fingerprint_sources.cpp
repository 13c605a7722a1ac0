// What stands in here for the Windows sources of the device fingerprint: the systemd
// machine identifier for MachineGuid, the root file system's identifier for the serial of
// the system volume, and the hardware addresses of the kernel's interface list.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/vfs.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/platform.hpp"

namespace zorvanel::platform {

std::optional<std::string> machine_guid() {
  std::ifstream in("/etc/machine-id", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::uint32_t> system_volume_serial() {
  struct statfs fs {};
  if (::statfs("/", &fs) != 0) return std::nullopt;
  // The kernel's 64-bit file-system identifier (for ext4 and btrfs derived from the
  // volume UUID), folded to the 32 bits of a volume serial.
  return static_cast<std::uint32_t>(fs.f_fsid.__val[0]) ^ static_cast<std::uint32_t>(fs.f_fsid.__val[1]);
}

std::optional<std::vector<std::array<std::uint8_t, 6>>> adapter_hardware_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<std::array<std::uint8_t, 6>> out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // One AF_PACKET entry per interface carries its link-layer address.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    std::array<std::uint8_t, 6> mac{};
    std::copy_n(ll->sll_addr, std::min<std::size_t>(ll->sll_halen, mac.size()), mac.begin());
    out.push_back(mac);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace zorvanel::platform
