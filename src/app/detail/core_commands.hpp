// The thin page commands of the application core: where the game folder is, which
// release channel is in force and how to switch it, the supported-system check and
// opening the launcher server's web page (the launch-options dialog's are the launch
// module's, launch/launch_options.hpp). Each resolves the paths and settings afresh from
// disk; every failure is a text for the page.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/command.hpp"
#include "core/context.hpp"
#include "result/result.hpp"
#include "platform/platform.hpp"

namespace zorvanel {

// Result of "get_paths": {game_dir, root, channel}, paths as text with characters that
// cannot be shown replaced by U+FFFD.
struct LauncherPaths {
  std::string game_dir;
  std::string root;
  std::string channel;
};

std::string launcher_paths_json(const LauncherPaths& p);
// {supported, version}
std::string system_support_json(const platform::SystemSupport& s);

Result<LauncherPaths> get_paths(const Context& ctx);
Result<std::string> get_channel(const Context& ctx);
// Switches to the channel the text names (trimmed, lower-cased; unknown: stable), creates
// its game folder and answers its text.
Result<std::string> set_channel(const Context& ctx, std::string_view channel);
Result<platform::SystemSupport> check_windows_supported();
// Opens launcher_base_url + "/" in the default browser.
Status open_subportal(const Context& ctx);

// The command bodies over the functions above.
asio::awaitable<CommandOutcome> get_paths_command(CommandCall& call);
asio::awaitable<CommandOutcome> get_channel_command(CommandCall& call);
asio::awaitable<CommandOutcome> set_channel_command(CommandCall& call);
asio::awaitable<CommandOutcome> check_windows_supported_command(CommandCall& call);
asio::awaitable<CommandOutcome> open_subportal_command(CommandCall& call);

}  // namespace zorvanel
