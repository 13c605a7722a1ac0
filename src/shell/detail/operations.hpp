// What the bridge checks of a page's shell operation beyond the grant (the grant and the
// catalogue of operations are shell/app_config.hpp and shell/detail/operation_catalogue.hpp).
#pragma once

#include <string_view>

namespace zorvanel::shell {

// Whether a page may ask the shell to open `target`: it begins with "mailto:" or "tel:"
// followed by a word character, or with "http://" or "https://" followed by a word
// character, and has at least one more character.
bool within_open_scope(std::string_view target);

// Event names a page may use: non-empty, letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace zorvanel::shell
