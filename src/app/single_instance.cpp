#include "app/detail/single_instance.hpp"

#include <string>

#include "platform/platform.hpp"

namespace zorvanel {

bool acquire_single_instance(std::string_view scope) {
  std::string name(kInstanceName);
  if (!scope.empty()) name += "/" + std::string(scope);
  if (platform::hold_instance_name(name) != platform::InstanceName::AlreadyTaken) return true;
  return !platform::bring_window_to_front(kMainWindowTitle);
}

}  // namespace zorvanel
