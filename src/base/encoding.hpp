// Byte encodings: standard base64 (alphabet A-Z a-z 0-9 + /, "=" padding) and hexadecimal.
// Decoders are strict and answer a text saying what was wrong; callers add their layer
// ("sig b64: {}", "hmac key hex: {}").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::encoding {

using Bytes = std::vector<std::uint8_t>;

// Standard base64 with padding: 32 bytes give 44 characters, 64 bytes 88.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Only the canonical form is accepted: characters of the alphabet, padding to a multiple of
// four characters and only at the end, unused bits of the last character zero. Messages:
// "Invalid symbol {byte}, offset {index}.", "Invalid input length.", "Invalid padding",
// "Invalid last symbol {byte}, offset {index}." (byte as a decimal number, index from 0).
Result<Bytes> base64_decode(std::string_view text);

// Lower-case hex, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// Upper- and lower-case digits; an even number of them. Messages: "Odd number of digits",
// "Invalid character {c:?} at position {index}" (the character in single quotes, escaped when
// not printable; the index counted in bytes from 0).
Result<Bytes> hex_decode(std::string_view text);

}  // namespace zorvanel::encoding
