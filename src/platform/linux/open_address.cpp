#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/rules.hpp"

namespace zorvanel::platform {

std::string open_with_default_handler(const std::string& url) {
  if (!is_web_address(url)) return "not an http or https address: " + url;
  // xdg-open may wait for the browser it starts; the handle is dropped at once and the
  // child reaped whenever it ends.
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args = {url};
  spec.pipe_output = false;
  auto child = start_process(spec);
  if (!child) return "xdg-open: " + child.error();
  return {};
}

}  // namespace zorvanel::platform
