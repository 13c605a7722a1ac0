// The table of the launcher's page commands: name, arguments, body and, last, whether the chat
// window may call it too (see README.md for adding one).
#include "app/detail/command_table.hpp"

#include <vector>

#include "api_client/account.hpp"
#include "app/detail/core_commands.hpp"
#include "chat/commands.hpp"
#include "launch/launch_options.hpp"
#include "launch/pipeline.hpp"
#include "updater/install.hpp"
#include "updater/update_check.hpp"

namespace zorvanel {
namespace {

constexpr ArgKind kText = ArgKind::Text;
constexpr ChatWindow kChatMayCall = ChatWindow::MayCall;

// Each row gives the command name the page calls, its arguments as name and kind pairs named as
// the page sends them, and the handler. A fourth value, kChatMayCall, is optional, and rows that
// omit it take CommandSpec's default. The info argument of install_update also names
// updater::check_update_info_arg next to its Json kind.
std::vector<CommandSpec> make_table() {
  // The groups are only for reading. find_command scans the rows in order and takes the first
  // match, so each name must appear only once.
  return {
      // Application core
      {"get_paths", {}, get_paths_command},
      {"get_channel", {}, get_channel_command},
      {"set_channel", {{"channel", kText}}, set_channel_command},
      {"check_windows_supported", {}, check_windows_supported_command},
      {"open_subportal", {}, open_subportal_command},
      // Play and its launch options
      {"sync_and_launch", {}, launch::sync_and_launch_command},
      {"get_launch_options", {}, launch::get_launch_options_command},
      {"set_launch_options",
       {{"maxHeapMb", ArgKind::OptionalU32}, {"extraJvmArgs", kText}, {"wrapperCommand", kText}},
       launch::set_launch_options_command},
      // Account
      {"get_profile", {}, api_client::get_profile_command, kChatMayCall},
      {"get_session", {}, api_client::get_session_command},
      {"logout", {}, api_client::logout_command},
      {"register_account", {{"username", kText}, {"password", kText}}, api_client::register_account_command},
      {"claim_account",
       {{"username", kText}, {"tempPassword", kText}, {"deviceLabel", kText}},
       api_client::claim_account_command},
      {"login_account", {{"username", kText}}, api_client::login_account_command},
      {"issue_temp_password", {}, api_client::issue_temp_password_command},
      {"tg_auth_start", {}, api_client::tg_auth_start_command},
      {"tg_auth_poll", {{"token", kText}}, api_client::tg_auth_poll_command},
      {"upload_skin", {{"pngBytes", ArgKind::Bytes}}, api_client::upload_skin_command},
      // Chat
      {"chat_open_window", {}, chat::chat_open_window_command, kChatMayCall},
      {"chat_subscribe", {}, chat::chat_subscribe_command, kChatMayCall},
      {"chat_unsubscribe", {}, chat::chat_unsubscribe_command, kChatMayCall},
      {"chat_send", {{"text", kText}}, chat::chat_send_command, kChatMayCall},
      {"chat_dm", {{"to", kText}, {"text", kText}}, chat::chat_dm_command, kChatMayCall},
      {"chat_players", {}, chat::chat_players_command, kChatMayCall},
      {"tg_link_start", {}, chat::tg_link_start_command, kChatMayCall},
      {"tg_link_status", {{"token", kText}}, chat::tg_link_status_command, kChatMayCall},
      // Self-updater
      {"check_for_update", {}, updater::check_for_update_command},
      {"install_update", {{"info", ArgKind::Json, updater::check_update_info_arg}}, updater::install_update_command},
  };
}

}  // namespace

// The table is built once, on the first call, and kept in a function-local static, so the returned
// span stays valid for the whole program.
std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

// A linear scan that returns the first row whose name equals name, or nullptr when none does. An
// unknown name such as "foo" gives null, so callers must check the result.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  for (const CommandSpec& spec : table)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace zorvanel
