/*
 * Applies the opening rules before any handler starts: open() takes absolute http or https
 * addresses, open_from_page() the pages' open scope, and both pass an accepted address to
 * launch().
 */
#include "shell/url_opener.hpp"

#include "base/http_url.hpp"
#include "platform/platform.hpp"
#include "shell/detail/operations.hpp"

namespace zorvanel {
namespace {

// Bytes below 0x20 and DEL count; read unsigned, bytes from 0x80 up do not.
bool has_control_character(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

class DesktopUrlOpener : public UrlOpener {
 protected:
  Status launch(const std::string& url) override {
    Status opened = platform::open_with_default_handler(url);
    if (!opened) return fail("opener: " + opened.error());
    return {};
  }
};

}  // namespace

bool is_openable_address(const std::string& url) { return http::is_absolute_http_url(url); }

Status UrlOpener::open(const std::string& url) {
  if (!is_openable_address(url))
    return fail("opener: not allowed to open " + http::display_text(url) + ": not an absolute http or https address");
  return launch(url);
}

// within_open_scope looks only at the two characters after the prefix, so this check covers the
// rest.
Status UrlOpener::open_from_page(const std::string& url) {
  if (!shell::within_open_scope(url) || has_control_character(url))
    return fail("opener: not allowed to open " + http::display_text(url) + ": outside the open scope");
  return launch(url);
}

std::shared_ptr<UrlOpener> desktop_url_opener() { return std::make_shared<DesktopUrlOpener>(); }

}  // namespace zorvanel
