// The window class of the Win32 host's top-level windows (shell/win registers it for the
// main window and the chat window alike). A second start finds the windows of the launcher
// already running by it (app/single_instance.cpp), so both take it from here.
#pragma once

#include <string_view>

namespace zorvanel::shell {

inline constexpr std::string_view kWin32WindowClass = "ZorvanelWindow";

}  // namespace zorvanel::shell
