// The table of the launcher's page commands. To give a command its body, declare the
// body in your module's header and put it in the entry's last place (see README.md).
#include "app/command_table.hpp"

#include <vector>

#include "app/core_commands.hpp"

namespace zorvanel {
namespace {

constexpr ArgKind kText = ArgKind::Text;

std::vector<CommandSpec> make_table() {
  return {
      // Application core
      {"get_paths", {}, get_paths_command},
      {"get_channel", {}, get_channel_command},
      {"set_channel", {{"channel", kText}}, set_channel_command},
      {"get_launch_options", {}, get_launch_options_command},
      {"set_launch_options",
       {{"maxHeapMb", ArgKind::OptionalU32}, {"extraJvmArgs", kText}, {"wrapperCommand", kText}},
       set_launch_options_command},
      {"check_windows_supported", {}, check_windows_supported_command},
      {"open_subportal", {}, open_subportal_command},
      // Play
      {"sync_and_launch", {}, {}},
      // Account
      {"get_profile", {}, {}},
      {"get_session", {}, {}},
      {"logout", {}, {}},
      {"register_account", {{"username", kText}, {"password", kText}}, {}},
      {"claim_account", {{"username", kText}, {"tempPassword", kText}, {"deviceLabel", kText}}, {}},
      {"login_account", {{"username", kText}}, {}},
      {"issue_temp_password", {}, {}},
      {"tg_auth_start", {}, {}},
      {"tg_auth_poll", {{"token", kText}}, {}},
      {"upload_skin", {{"pngBytes", ArgKind::Bytes}}, {}},
      // Chat
      {"chat_open_window", {}, {}},
      {"chat_subscribe", {}, {}},
      {"chat_unsubscribe", {}, {}},
      {"chat_send", {{"text", kText}}, {}},
      {"chat_dm", {{"to", kText}, {"text", kText}}, {}},
      {"chat_players", {}, {}},
      {"tg_link_start", {}, {}},
      {"tg_link_status", {{"token", kText}}, {}},
      // Self-updater
      {"check_for_update", {}, {}},
      {"install_update", {{"info", ArgKind::Json}}, {}},
  };
}

}  // namespace

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  for (const CommandSpec& spec : table)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace zorvanel
