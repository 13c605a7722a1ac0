/*
 * Keeps exceptions from escaping the window system's callbacks. `guarded` runs each call, and
 * `log_thrown` records what was thrown. `page_request` falls back to a 500 response.
 * `page_message` makes sure the page's reply is settled exactly once, with `kCallFailed` if the
 * shell threw first.
 */
#include "shell/host_guard.hpp"

#include <memory>
#include <string>

#include "base/json_record.hpp"
#include "core/log.hpp"
#include "shell/web_message_channel.hpp"

namespace zorvanel::shell {
namespace {

const log::Logger kLog{"shell"};

// Rethrows to get readable text: a std::exception gives its what() text, and anything else gives a
// fixed phrase. `log_thrown`'s own try swallows any throw from here.
std::string thrown_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace

void log_thrown(std::string_view what, std::exception_ptr thrown) noexcept {
  try {
    kLog.error(what, {{"error", thrown_text(thrown)}});
  } catch (...) {  // nothing more can be told
  }
}

PageResponse server_error() {
  PageResponse out;
  out.status = 500;
  out.reason = "Internal Server Error";
  return out;
}

PageResponse page_request(WindowEvents& events, std::string_view uri) {
  PageResponse page;
  if (!guarded("a page request could not be answered", [&] { page = events.page_requested(uri); })) {
    return server_error();
  }
  return page;
}

void page_message(WindowEvents& events, WindowId window, std::string_view sender_uri, std::string_view text,
                  PageReply reply) {
  // The reply settles once: by the shell, or here when the shell failed before it did.
  auto held = std::make_shared<PageReply>(std::move(reply));
  // Whoever runs first, the shell or the fallback below, empties the shared slot with exchange and
  // settles it. The other finds null and does nothing.
  PageReply once = [held](std::optional<std::string> envelope) {
    if (PageReply settle = std::exchange(*held, nullptr)) settle(std::move(envelope));
  };
  if (guarded("a page message could not be handled",
              [&] { events.page_message(window, sender_uri, text, std::move(once)); })) {
    return;
  }
  // Reached only when the shell threw. A null slot means the shell had already answered before
  // throwing.
  if (PageReply settle = std::exchange(*held, nullptr)) {
    guarded("a page message could not be answered",
            [&] { settle(reply_envelope("", false, json::quote(kCallFailed))); });
  }
}

}  // namespace zorvanel::shell
