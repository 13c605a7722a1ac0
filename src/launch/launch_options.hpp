// The launch-options dialog's page commands: the memory figures of the heap rule beside
// the player's stored choices (fixed heap, extra JVM arguments, wrapper command), and
// storing those choices. Each resolves the paths and settings afresh from disk; every
// failure is a text for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/command.hpp"
#include "core/context.hpp"
#include "result/result.hpp"

namespace zorvanel::launch {

// Result of "get_launch_options": {totalRamMb, autoHeapMb, maxHeapMb, extraJvmArgs,
// wrapperCommand}.
struct LaunchOptions {
  std::uint64_t total_ram_mb = 0;
  std::uint64_t auto_heap_mb = 0;
  std::optional<std::uint32_t> max_heap_mb;
  std::string extra_jvm_args;
  std::string wrapper_command;
};

std::string launch_options_json(const LaunchOptions& o);

Result<LaunchOptions> get_launch_options(const Context& ctx);
// Keeps the heap only when given and at least kMinFixedHeapMb; stores both texts trimmed.
Status set_launch_options(const Context& ctx, std::optional<std::uint32_t> max_heap_mb, std::string_view extra_jvm_args,
                          std::string_view wrapper_command);

// The command bodies over the functions above.
asio::awaitable<CommandOutcome> get_launch_options_command(CommandCall& call);
asio::awaitable<CommandOutcome> set_launch_options_command(CommandCall& call);

}  // namespace zorvanel::launch
