// Opening addresses outside the application, with the one rule of what may be opened.
// Every opening goes through UrlOpener, whatever starts the handler in the end (the
// desktop's default handler in the launcher, a recorder in tests), so the rule holds for
// all of them:
//   - open(): the launcher's own openings (server-supplied addresses, the sub-portal): an
//     absolute http or https address only (scheme in any letter case, with a host, no
//     blank or control character);
//   - open_from_page(): a page's "shell:opener_open": the pages' open scope
//     (within_open_scope: http, https, mailto, tel), without control characters.
// Anything else is refused with an error text and nothing is started.
#pragma once

#include <memory>
#include <string>

#include "result/result.hpp"

namespace zorvanel {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Callable from any thread. The error is the refusal's or the handler's text.
  Status open(const std::string& url);
  Status open_from_page(const std::string& url);

 protected:
  // Starts the handler for an address that passed the rule.
  virtual Status launch(const std::string& url) = 0;
};

// Whether open() lets `url` through.
bool is_openable_address(const std::string& url);

// The desktop's default handler for the address's scheme (platform::open_with_default_handler).
std::shared_ptr<UrlOpener> desktop_url_opener();

}  // namespace zorvanel
