/*
 * Builds the chat window's settings and opens that window through the shell, reusing one already
 * open under its label.
 */
#include "chat/detail/chat_window.hpp"

#include "chat/event_stream.hpp"

namespace zorvanel::chat {

WindowConfig chat_window_config() {
  return WindowConfig{
      .label = std::string(kChatWindow),
      .page = "chat.html",
      .title = "Zorvanel — chat",
      .width = 560,
      .height = 760,
      .min_width = 380,
      .min_height = 400,
  };
}

// An open "chat" window is only focused, so repeated opens never make a second one.
Status open_chat_window(ShellHandle& shell) {
  if (shell.has_window(kChatWindow)) {
    shell.focus_window(kChatWindow);
    return {};
  }
  return shell.create_window(chat_window_config());
}

}  // namespace zorvanel::chat
