#include "chat/chat_window.hpp"

#include "chat/event_stream.hpp"
#include "ui_config/app_context.hpp"

namespace zorvanel::chat {

Status open_chat_window(ShellHandle& shell) {
  if (shell.has_window(kChatWindow)) {
    shell.focus_window(kChatWindow);
    return {};
  }
  return shell.create_window(ui_config::chat_window_config());
}

}  // namespace zorvanel::chat
