// The data folder and the folders of the current release channel. The data folder is a
// "zorvanel" folder beside the executable when a probe file can be written there, else a
// "zorvanel" folder in the user's roaming data folder. The choice is made anew on every
// call and nothing is remembered: every operation that touches disk resolves its Paths.
#pragma once

#include <filesystem>
#include <string>

#include "core/channel.hpp"
#include "core/context.hpp"
#include "result/result.hpp"

namespace zorvanel {

struct Paths {
  std::filesystem::path root;          // the data folder
  std::filesystem::path game_dir;      // root/game, root/game-beta or root/game-dev
  std::filesystem::path cache_dir;     // root/cache
  std::filesystem::path session_file;  // root/session.json
  Channel channel = Channel::Stable;
  bool operator==(const Paths&) const = default;
};

inline constexpr std::string_view kDataFolderName = "zorvanel";
inline constexpr std::string_view kProbeFileName = ".write-test";
inline constexpr std::string_view kNoDataDirText = "no data_dir available";

// "Paths { root: \"...\", game_dir: \"...\", cache_dir: \"...\", session_file: \"...\",
// channel: Stable }": the form written to the log.
std::string paths_debug(const Paths& paths);

// The game folder's name for a channel: "game", "game-beta" or "game-dev".
std::string_view game_dir_name(Channel channel);

// The data folder, created; fails with the I/O error's text or "no data_dir available".
Result<std::filesystem::path> resolve_data_dir(const Context& ctx);

// The Paths of a channel (the data folder created, the channel's folders not).
Result<Paths> paths_for_channel(const Context& ctx, Channel channel);

// The Paths of the channel in the settings (which loads, and may migrate, them).
Result<Paths> resolve_paths(const Context& ctx);

}  // namespace zorvanel
