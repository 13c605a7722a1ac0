// The shell's own operations that a page can call ("shell:..." commands), as data: each
// with its facility and whether the pages' grant holds it. Anything not granted, or
// unknown, is refused; granted but not carried out by the bridge (Bridge::carries_out)
// answers "not supported by this shell".
#pragma once

#include <span>
#include <string_view>

namespace zorvanel::shell {

enum class Facility { App, Event, Image, Menu, Path, Resources, Tray, Webview, Window, Opener };

struct ShellOperation {
  std::string_view name;  // as the page invokes it, e.g. "shell:app_version"
  Facility facility;
  bool granted;  // in the grant given to the pages of the application's windows
};

std::span<const ShellOperation> operation_catalogue();
const ShellOperation* find_operation(std::string_view name);

inline constexpr std::string_view kOperationPrefix = "shell:";

// Whether a page may ask the shell to open `target`: it begins with "mailto:" or "tel:"
// followed by a word character, or with "http://" or "https://" followed by a word
// character, and has at least one more character.
bool within_open_scope(std::string_view target);

// Event names a page may use: non-empty, letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace zorvanel::shell
