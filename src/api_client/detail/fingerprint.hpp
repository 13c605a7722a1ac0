// The device fingerprint: the SHA-256 (lower-case hex) of four machine properties joined
// by line feeds: the machine GUID (trimmed), the system volume's serial as 8 upper-case
// hex digits, the processor text (vendor:family:model:stepping) and the adapters'
// hardware addresses, sorted and joined by ",". A source that fails gives the empty text
// in its place, so the text always holds three line feeds. Computed afresh on every call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zorvanel::api_client {

struct FingerprintSources {
  std::optional<std::string> machine_guid;  // as stored
  std::optional<std::uint32_t> volume_serial;
  platform::CpuIdentification cpu;
  std::optional<std::vector<std::array<std::uint8_t, 6>>> adapters;  // in the system's order
};

// Reads the four sources from the platform layer.
FingerprintSources read_fingerprint_sources();

// The text whose digest is the fingerprint.
std::string fingerprint_text(const FingerprintSources& sources);

// The kept adapter addresses as "00:1A:2B:3C:4D:5E" texts, all-zero ones skipped,
// sorted byte by byte (duplicates stay) and joined by ",".
std::string adapter_list_text(const std::vector<std::array<std::uint8_t, 6>>& adapters);

// SHA-256 of the text, 64 lower-case hex digits.
std::string fingerprint_of(const FingerprintSources& sources);

// The fingerprint of this machine. Cannot fail.
std::string device_fingerprint();

}  // namespace zorvanel::api_client
