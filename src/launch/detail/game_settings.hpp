// The game's own settings files in a game folder, prepared before each start
// ("launcher_profiles.json" comes with the loader: game_files/neoforge.hpp):
//  - "options.txt": created with "lang:ru_ru" and "onlyShowSecureChat:false" when
//    missing; its "resourcePacks:" line is made to list every resource pack the manifest
//    ships (extras at resourcepacks/<name>.zip, listed as "file/<name>.zip");
//  - "servers.dat": the game's server list (uncompressed NBT) holding exactly one server,
//    "Zorvanel" at the address the game is told to join, rewritten at every start.
// Every file is replaced atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_files/step.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel::launch {

inline constexpr std::string_view kNewOptionsText = "lang:ru_ru\nonlyShowSecureChat:false\n";

// The resource packs the manifest ships, in manifest order: each extra whose path (with
// "\" read as "/") is "resourcepacks/" + rest, rest ending with ".zip", gives "file/" + rest.
std::vector<std::string> required_resource_packs(const std::vector<manifest::ExtraEntry>& extras);
// Each text wrapped in double quotes.
std::vector<std::string> quote_each(const std::vector<std::string>& texts);

// The options text with `required` merged into its resource-pack line, or nothing when
// every pack is listed already (then the file is left as it is).
std::optional<std::string> merge_resource_packs(std::string_view options_text,
                                                const std::vector<std::string>& required);

// Creates "options.txt" when missing and merges the manifest's resource packs into it.
// Never fails: a file that cannot be read or written is left as it is.
asio::awaitable<void> ensure_options_txt(const Context& ctx, const Paths& paths, const manifest::Manifest& manifest);

// The bytes of "servers.dat" for one server at `address` (44 + its length); nothing when
// the address does not fit the 16-bit length field.
std::optional<std::vector<std::uint8_t>> servers_dat_bytes(std::string_view address);
// Replaces "servers.dat"; a failed write is ignored.
void write_servers_dat(const Paths& paths, std::string_view address);

}  // namespace zorvanel::launch
