#include "app/detail/single_instance.hpp"

#include <string>

#include "platform/platform.hpp"
#include "shell/window_class.hpp"

namespace zorvanel {

bool acquire_single_instance(std::string_view scope) {
  std::string name(kInstanceName);
  if (!scope.empty()) name += "/" + std::string(scope);
  if (platform::hold_instance_name(name) != platform::InstanceName::AlreadyTaken) return true;
  // Another launcher of this session runs on the same data folder: this one never starts
  // beside it, whether or not it shows a window to bring back (it may be starting, or
  // closing its last window).
  platform::bring_window_to_front({.window_class = shell::kWin32WindowClass, .main_title = kMainWindowTitle});
  return false;
}

}  // namespace zorvanel
