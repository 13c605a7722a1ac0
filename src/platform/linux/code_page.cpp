#include "platform/platform.hpp"

namespace zorvanel::platform {

// Programs here write UTF-8; text that is not has no other reading.
std::optional<std::string> from_system_code_page(std::string_view) { return std::nullopt; }

}  // namespace zorvanel::platform
