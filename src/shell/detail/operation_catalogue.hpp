// The shell's own operations that a page can call ("shell:..." commands), as data: each
// with its facility and whether the pages' grant holds it. Anything not granted, or
// unknown, is refused; granted but not carried out by the shell's bridge answers "not
// supported by this shell".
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

}  // namespace zorvanel::shell
