// The chat's page commands, for the launcher's command table:
//   "chat_open_window"                 -> null
//   "chat_subscribe" / "chat_unsubscribe" -> null
//   "chat_send" {text}, "chat_dm" {to, text} -> null
//   "chat_players"                     -> the server's players answer, as received
//   "tg_link_start"                    -> the server's start reply (its "url" opened)
//   "tg_link_status" {token}           -> the server's status reply
// A failure answers the display text of the chat's error (or the Telegram texts).
#pragma once

#include <asio/awaitable.hpp>

#include "core/command.hpp"

namespace zorvanel::chat {

asio::awaitable<CommandOutcome> chat_open_window_command(CommandCall& call);
asio::awaitable<CommandOutcome> chat_subscribe_command(CommandCall& call);
asio::awaitable<CommandOutcome> chat_unsubscribe_command(CommandCall& call);
asio::awaitable<CommandOutcome> chat_send_command(CommandCall& call);
asio::awaitable<CommandOutcome> chat_dm_command(CommandCall& call);
asio::awaitable<CommandOutcome> chat_players_command(CommandCall& call);
asio::awaitable<CommandOutcome> tg_link_start_command(CommandCall& call);
asio::awaitable<CommandOutcome> tg_link_status_command(CommandCall& call);

}  // namespace zorvanel::chat
