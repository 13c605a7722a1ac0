// The display text of an operating-system error: the system's message and its code,
// e.g. "Permission denied (os error 13)".
#pragma once

#include <string>
#include <system_error>

namespace zorvanel {

inline std::string io_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace zorvanel
