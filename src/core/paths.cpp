/*
 * Finds the launcher's data folder and builds a channel's Paths under it. The folder beside the
 * executable is tried first, by creating it and writing and then removing a probe file; when any
 * step fails the roaming data folder is used instead. The Context's hooks, when set, replace the
 * platform lookups of the executable and the roaming folder. resolve_paths loads the settings from
 * the chosen folder to learn the channel, and paths_for_channel then resolves the folder again.
 */
#include "core/paths.hpp"

#include <fstream>
#include <system_error>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace zorvanel {
namespace {

std::optional<std::filesystem::path> executable_of(const Context& ctx) {
  auto exe = ctx.executable_path ? ctx.executable_path() : platform::executable_path();
  if (!exe) return std::nullopt;
  return std::move(exe).value();
}

std::optional<std::filesystem::path> roaming_of(const Context& ctx) {
  return ctx.roaming_data_dir ? ctx.roaming_data_dir() : platform::roaming_data_dir();
}

// The folder beside the executable, when it can be made and a probe file written in it.
std::optional<std::filesystem::path> beside_executable(const Context& ctx) {
  const auto exe = executable_of(ctx);
  // A bare executable name with no parent folder yields no candidate.
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  const std::filesystem::path candidate = exe->parent_path() / kDataFolderName;
  std::error_code ec;
  std::filesystem::create_directories(candidate, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path probe = candidate / kProbeFileName;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return std::nullopt;
    out.close();
    // Checked again after close, which flushes, so a failed write also rejects the folder.
    if (!out) return std::nullopt;
  }
  // A probe that cannot be removed does not reject the folder.
  std::filesystem::remove(probe, ec);
  return candidate;
}

}  // namespace

std::string_view game_dir_name(Channel channel) {
  switch (channel) {
    case Channel::Beta: return "game-beta";
    case Channel::Dev: return "game-dev";
    case Channel::Stable: break;
  }
  return "game";
}

std::string paths_debug(const Paths& p) {
  return "Paths { root: " + log::quoted(path_to_text(p.root)) + ", game_dir: " + log::quoted(path_to_text(p.game_dir)) +
         ", cache_dir: " + log::quoted(path_to_text(p.cache_dir)) +
         ", session_file: " + log::quoted(path_to_text(p.session_file)) +
         ", channel: " + std::string(channel_debug_name(p.channel)) + " }";
}

Result<std::filesystem::path> resolve_data_dir(const Context& ctx) {
  std::filesystem::path dir;
  if (auto beside = beside_executable(ctx)) {
    dir = std::move(*beside);
  } else {
    const auto roaming = roaming_of(ctx);
    if (!roaming) return fail(std::string(kNoDataDirText));
    dir = *roaming / kDataFolderName;
  }
  std::error_code ec;
  // Creates the roaming choice; for the folder beside the executable it exists already and this
  // succeeds.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fs::error_text(ec));
  return dir;
}

Result<Paths> paths_for_channel(const Context& ctx, Channel channel) {
  // Resolved anew on each call, so the folder may differ from the one resolve_paths read the
  // settings from.
  const std::filesystem::path root = TRY(resolve_data_dir(ctx));
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(fs::error_text(ec));
  Paths p;
  p.root = root;
  p.game_dir = root / path_from_text(game_dir_name(channel));
  p.cache_dir = root / "cache";
  p.session_file = root / "session.json";
  p.channel = channel;
  return p;
}

Result<Paths> resolve_paths(const Context& ctx) {
  const std::filesystem::path root = TRY(resolve_data_dir(ctx));
  const Settings settings = load_settings(root, settings_notice(ctx));
  return paths_for_channel(ctx, settings.channel);
}

}  // namespace zorvanel
