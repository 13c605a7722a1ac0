// The one rule of every window host for what its window system calls back (a GLib signal,
// an event handler of the web view, a window procedure, a job posted to the main thread):
// nothing leaves the callback. What it throws is logged with its text; a page's call that
// it carried is still answered, with an error, and a page request that could not be
// served gets a server error, so that no promise of a page and no request waits for ever.
//
// Use (in a host's callback):
//   shell::guarded("a load could not be handled", [&] { events.load_started(id); });
//   shell::PageResponse page = shell::page_request(events, uri);        // 500 on a throw
//   shell::page_message(events, id, sender, text, std::move(reply));    // error answer
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "shell/window_backend.hpp"

namespace zorvanel::shell {

// The error text a page's call gets when the shell failed while taking it.
inline constexpr std::string_view kCallFailed = "shell: the call could not be handled";

// Logs `what` with the text of what was thrown. Never throws itself.
void log_thrown(std::string_view what, std::exception_ptr thrown) noexcept;

// Runs `fn`; what it throws is logged as `what` and goes no further. True when `fn`
// returned normally.
template <class Fn>
bool guarded(std::string_view what, Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
    return true;
  } catch (...) {
    log_thrown(what, std::current_exception());
    return false;
  }
}

// The answer to a page request that could not be served: 500, no body.
PageResponse server_error();

// The shell's answer to a page request; a server error when the shell throws.
PageResponse page_request(WindowEvents& events, std::string_view uri);

// Hands a page message to the shell. When the shell throws before it settled the call,
// the call is answered at once with the error kCallFailed; a later settling of the same
// reply by the shell is then ignored, so the page hears exactly one answer.
void page_message(WindowEvents& events, WindowId window, std::string_view sender_uri, std::string_view text,
                  PageReply reply);

}  // namespace zorvanel::shell
