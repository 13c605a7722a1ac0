/*
 * Builds the device fingerprint from machine properties read through the platform layer.
 * read_fingerprint_sources collects the four sources. fingerprint_text joins them with line feeds,
 * using adapter_list_text for the addresses. fingerprint_of hashes that text to hex, and
 * device_fingerprint chains all of these on a fresh read.
 */
#include "api_client/detail/fingerprint.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/text.hpp"
#include "platform/processor_text.hpp"

namespace zorvanel::api_client {

FingerprintSources read_fingerprint_sources() {
  FingerprintSources s;
  s.machine_guid = platform::machine_guid();
  s.volume_serial = platform::system_volume_serial();
  s.cpu = platform::cpu_identification();
  s.adapters = platform::adapter_hardware_addresses();
  return s;
}

std::string adapter_list_text(const std::vector<std::array<std::uint8_t, 6>>& adapters) {
  std::vector<std::string> texts;
  for (const auto& mac : adapters) {
    // All-zero addresses are dropped before formatting, so they never affect the list.
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) continue;
    texts.push_back(
        fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]));
  }
  // Every text is the same width and uses upper-case hex, so sorting the text matches sorting the
  // bytes: "0A:..." comes before "1A:...", and "09" before "0A".
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Commas go only between entries; an empty list gives the empty text.
    if (i) out += ',';
    out += texts[i];
  }
  return out;
}

std::string fingerprint_text(const FingerprintSources& s) {
  std::string text;
  // A missing source adds nothing, but its line feed is still appended, which keeps each field in
  // the same position.
  if (s.machine_guid) text += trim_white_space(*s.machine_guid);
  text += '\n';
  // Zero-padded to eight digits: a serial of 0x1234 gives "00001234".
  if (s.volume_serial) text += fmt::format("{:08X}", *s.volume_serial);
  text += '\n';
  text += platform::processor_text(s.cpu);
  text += '\n';
  if (s.adapters) text += adapter_list_text(*s.adapters);
  return text;
}

std::string fingerprint_of(const FingerprintSources& sources) {
  return encoding::hex_encode(crypto::sha256(fingerprint_text(sources)));
}

std::string device_fingerprint() { return fingerprint_of(read_fingerprint_sources()); }

}  // namespace zorvanel::api_client
