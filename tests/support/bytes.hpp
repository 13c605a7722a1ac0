// Hex as the older tests spell it; the encoding is zorvanel::encoding's. New tests call
// encoding::hex_encode directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/encoding.hpp"

namespace zorvanel::test {

inline std::string to_hex(std::span<const std::uint8_t> bytes) { return encoding::hex_encode(bytes); }

}  // namespace zorvanel::test
