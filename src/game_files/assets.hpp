// The vanilla game's asset store in a game folder: assets/indexes/<id>.json lists every
// object by name with its hash, and each object lives at assets/objects/<first two>/<hash>.
// download_assets fetches the index when it is missing and every missing object from the
// launcher server's mirror of the vendor's resource host, at most 16 at a time, and
// returns once every download has ended. An object's hash is its SHA-1: a download that
// does not match it is refused like a failed one. A failed object is only logged.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "result/result.hpp"
#include "game_files/version_file.hpp"

namespace zorvanel {
struct Context;
struct BuildSettings;
}  // namespace zorvanel

namespace zorvanel::game_files {

inline constexpr std::size_t kAssetDownloadsAtOnce = 16;
// The 16 at a time: 2 threads of 8 downloads each. Small objects cost mostly system calls,
// which more threads only make dearer (each thread waits on its own, and their file
// creations in one folder contend); two still keep the disk and the network busy.
inline constexpr http::BatchLimits kAssetBatch{2, kAssetDownloadsAtOnce / 2};

// "{mirror base}/{asset host}/{first two}/{hash}".
std::string asset_object_url(const BuildSettings& settings, std::string_view hash);

// The objects an asset index lists, each hash once, in the index's order (its names in
// byte order). Nothing when the index has no "objects" map; "asset hash missing" when an
// object's "hash" is not two or more ASCII letters and digits.
Result<std::vector<std::string>> asset_index_hashes(const VersionDocument& index);

// Reports "assets" 97.0 "Проверка ассетов…", then 99.0 "Ассеты уже в кеше" when nothing
// is missing, else "Ассеты {done}/{total}" events as objects finish (the first and every
// 25th). Fails only before any object download starts: the folders, the "assetIndex"
// reference of the vanilla version file, the index download and reading, and
// "asset hash missing".
asio::awaitable<Status> download_assets(const Context& ctx, std::filesystem::path game_dir,
                                        const VersionDocument& vanilla);

}  // namespace zorvanel::game_files
