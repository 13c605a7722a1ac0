// The thin page commands of the application core: where the game folder is, which
// release channel is in force and how to switch it, the launch-options dialog, the
// supported-system check and opening the launcher server's web page. Each resolves the
// paths and settings afresh from disk; every failure is a text for the page.
#pragma once

#include <cstdint>
#include <optional>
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

// Result of "get_launch_options": {totalRamMb, autoHeapMb, maxHeapMb, extraJvmArgs,
// wrapperCommand}.
struct LaunchOptions {
  std::uint64_t total_ram_mb = 0;
  std::uint64_t auto_heap_mb = 0;
  std::optional<std::uint32_t> max_heap_mb;
  std::string extra_jvm_args;
  std::string wrapper_command;
};

// The smallest fixed heap the launch options keep; a smaller one means automatic.
inline constexpr std::uint32_t kMinFixedHeapMb = 1024;

std::string launcher_paths_json(const LauncherPaths& p);
std::string launch_options_json(const LaunchOptions& o);
// {supported, version}
std::string system_support_json(const platform::SystemSupport& s);

Result<LauncherPaths> get_paths(const Context& ctx);
Result<std::string> get_channel(const Context& ctx);
// Switches to the channel the text names (trimmed, lower-cased; unknown: stable), creates
// its game folder and answers its text.
Result<std::string> set_channel(const Context& ctx, std::string_view channel);
Result<LaunchOptions> get_launch_options(const Context& ctx);
// Keeps the heap only when given and at least 1024; stores both texts trimmed.
Status set_launch_options(const Context& ctx, std::optional<std::uint32_t> max_heap_mb,
                          std::string_view extra_jvm_args, std::string_view wrapper_command);
Result<platform::SystemSupport> check_windows_supported();
// Opens launcher_base_url + "/" in the default browser.
Status open_subportal(const Context& ctx);

// The command bodies over the functions above.
asio::awaitable<CommandOutcome> get_paths_command(CommandCall& call);
asio::awaitable<CommandOutcome> get_channel_command(CommandCall& call);
asio::awaitable<CommandOutcome> set_channel_command(CommandCall& call);
asio::awaitable<CommandOutcome> get_launch_options_command(CommandCall& call);
asio::awaitable<CommandOutcome> set_launch_options_command(CommandCall& call);
asio::awaitable<CommandOutcome> check_windows_supported_command(CommandCall& call);
asio::awaitable<CommandOutcome> open_subportal_command(CommandCall& call);

}  // namespace zorvanel
