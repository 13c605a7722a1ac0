// The NeoForge loader. The launcher never runs the loader's installer: the launcher
// server's mirror offers a "prebaked" bundle per loader version (an xz-compressed tar
// whose entries are relative to the game folder), with an optional ".sha256" side file.
// The loader counts as installed when its version file versions/<id>/<id>.json exists;
// otherwise the bundle is fetched into memory, checked against the side file when there
// is one, unpacked into a staging folder in the game folder (entries that would leave it
// are skipped) and moved into the game folder, "launcher_profiles.json" written when
// missing, and the version file moved last: a failed or interrupted unpack leaves no
// version file, so the next launch fetches the bundle again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "game_files/step.hpp"

namespace zorvanel::game_files {

// What the bundle and its side file may bring into memory. The bundle is about 70 MB and
// is held twice while it is unpacked: its cap is the launcher's cap of one large file,
// 300 MiB. The side file holds a digest and a file name. A larger announced length is
// refused before the body is read, and reading stops at the cap.
inline constexpr std::uint64_t kBundleSizeCap = 300ULL * 1024 * 1024;
inline constexpr std::uint64_t kSideFileSizeCap = 4 * 1024;

// The staging folder of the bundle in the game folder; removed once the bundle is in place.
inline constexpr std::string_view kLoaderStagingName = ".neoforge-unpack";

inline constexpr std::string_view kLauncherProfilesJson = R"({"profiles":{},"version":3})";

// Writes "launcher_profiles.json" unless something is at that path; fails with the I/O
// error's text.
Status ensure_launcher_profiles(const std::filesystem::path& game_dir);

// "neoforge-" + the loader version.
std::string loader_id(std::string_view loader_version);
// versions/<id>/<id>.json in the game folder.
std::filesystem::path loader_version_file(const std::filesystem::path& game_dir, std::string_view loader_version);
// "{launcher_base_url}/mirror/prebaked/neoforge-{version}-prebaked.tar.xz"
std::string neoforge_bundle_url(std::string_view launcher_base_url, std::string_view loader_version);

// The expected digest a side file names: its first word after trimming, when that word
// is exactly 64 bytes long; nothing otherwise (then the bundle is not checked).
std::optional<std::string> side_file_digest(std::string_view text);

// Unpacks an xz-compressed tar held in memory into `destination`; answers the number of
// entries processed, skipped ones included. Errors: "tar entries: {}" (the archive cannot
// be opened), "tar entry: {}" (broken data), "tar unpack_in: {}" (a write failed).
// Blocking.
Result<std::uint64_t> unpack_tar_xz(fs::ByteView bytes, const std::filesystem::path& destination);

// Makes sure the loader's version file is in the game folder (see above). Reports stages
// "neoforge" 92.0, 92.5 and 95.0 only when it has to fetch the bundle.
asio::awaitable<Status> ensure_neoforge(const Context& ctx, const Paths& paths, std::string loader_version);

}  // namespace zorvanel::game_files
