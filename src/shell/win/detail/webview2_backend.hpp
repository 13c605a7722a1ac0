// The Windows host of the shell: Win32 top-level windows, each with one WebView2 web view,
// the embedded pages served through the web view's resource-request filter on the host's
// origin (http://zorvanel.localhost), page messages carried as posted web messages
// (shell/web_message_channel.hpp). WebView2Loader.dll is loaded from the executable's folder
// at start; without it, or without a WebView2 runtime that starts, the player is told in a
// message box what is missing and where to get it, and start() fails.
#pragma once

#include <memory>

#include "shell/window_backend.hpp"

namespace zorvanel::shell::win {

// The origin of the embedded pages.
inline constexpr const char* kOrigin = "http://zorvanel.localhost";

std::unique_ptr<WindowBackend> make_webview2_backend();

}  // namespace zorvanel::shell::win
