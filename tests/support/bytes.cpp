/*
 * Converts byte spans to lowercase hex or standard padded base64 text, and parses hex back into
 * bytes, for tests that build or compare binary data. Malformed hex (an odd length or a non-hex
 * character) ends the process with std::abort instead of returning an error.
 */
#include "support/bytes.hpp"

#include <cstdlib>

namespace zorvanel::test {

// Each byte becomes two characters, high nibble first, so the byte 0xA7 becomes "a7".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Either letter case is accepted, and empty input gives an empty vector.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
  };
  if (hex.size() % 2 != 0) std::abort();
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Each digit pair combines as high*16+low, so "7F" gives 7*16+15 = 127.
    out[i] = static_cast<std::uint8_t>(value(hex[2 * i]) * 16 + value(hex[2 * i + 1]));
  }
  return out;
}

}  // namespace zorvanel::test

namespace zorvanel::test {

// Whole three-byte groups become four characters each. One or two leftover bytes are padded with
// "==" or "=", and an empty span gives an empty string.
std::string to_base64(std::span<const std::uint8_t> bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Packs 24 bits big-endian, so each 6-bit slice, taken from bit 18 downward, indexes the
    // alphabet.
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte yields two characters: its top six bits, then its low two bits at the top of
  // a 6-bit index. For 0xFF that gives index 63 then 48, or "/w==".
  if (i + 1 == bytes.size()) {
    const unsigned v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace zorvanel::test
