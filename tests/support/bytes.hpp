// Small byte helpers for tests: hex in both directions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanel::test {

std::string to_hex(std::span<const std::uint8_t> bytes);
// Lower or upper case digits; anything else is a bug in the test and aborts it.
std::vector<std::uint8_t> from_hex(std::string_view hex);

}  // namespace zorvanel::test

namespace zorvanel::test {
// Standard base64 with padding.
std::string to_base64(std::span<const std::uint8_t> bytes);
}  // namespace zorvanel::test
