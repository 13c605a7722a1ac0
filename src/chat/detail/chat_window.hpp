// The chat window: a second top-level window labelled "chat" showing "chat.html". It is
// found again by its label; nothing here keeps a handle to it.
#pragma once

#include "core/shell_handle.hpp"
#include "result/result.hpp"

namespace zorvanel::chat {

// The chat window as the shell builds it: label "chat", page "chat.html", title
// "Zorvanel — chat", 560 x 760, at least 380 x 400.
WindowConfig chat_window_config();

// Focuses the open chat window, or builds a new one (chat_window_config()). The error is
// the shell's text.
Status open_chat_window(ShellHandle& shell);

}  // namespace zorvanel::chat
