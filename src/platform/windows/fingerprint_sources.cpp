/*
 * Reads machine identifiers for the device fingerprint: the registry's MachineGuid, the serial
 * number of the C: volume and the first six bytes of each network adapter's hardware address. Each
 * answers nullopt when its system call fails; no adapters at all is an empty list.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

std::optional<std::string> machine_guid() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  std::optional<std::string> out;
  if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // One wide character more than the stated size, so a value stored without its terminator still
    // fits.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) ==
        ERROR_SUCCESS) {
      // got counts bytes; the value is cut to what was actually written.
      value.resize(got / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();  // the stored terminator
      out = windows_form::narrow(value);
    }
  }
  RegCloseKey(key);
  return out;
}

std::optional<std::uint32_t> system_volume_serial() {
  DWORD serial = 0;
  if (!GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return std::nullopt;
  return static_cast<std::uint32_t>(serial);
}

std::optional<std::vector<std::array<std::uint8_t, 6>>> adapter_hardware_addresses() {
  ULONG size = 0;
  // A call without a buffer only reports the size needed, answering ERROR_BUFFER_OVERFLOW when
  // there are adapters.
  const ULONG first = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size);
  std::vector<std::array<std::uint8_t, 6>> out;
  // No adapters is an empty list, not a failure.
  if (first == ERROR_NO_DATA || (first == ERROR_SUCCESS && size == 0) || size == 0) return out;
  if (first != ERROR_BUFFER_OVERFLOW) return std::nullopt;
  // 8-byte units keep the records aligned.
  std::vector<std::uint64_t> buf((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size) != ERROR_SUCCESS) return std::nullopt;
  for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next) {
    std::array<std::uint8_t, 6> mac{};
    // The first six bytes of the address field, whatever length the adapter states.
    std::copy_n(a->PhysicalAddress, mac.size(), mac.begin());
    out.push_back(mac);
  }
  return out;
}

}  // namespace zorvanel::platform
