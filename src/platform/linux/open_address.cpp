#include <gio/gio.h>

#include "platform/platform.hpp"

namespace zorvanel::platform {

Status open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  // GIO starts the scheme's default application with an argument vector; no shell.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "cannot open the address";
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace zorvanel::platform
