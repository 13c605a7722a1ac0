// The vanilla game files a loader version builds on. The loader's version file names the
// vanilla version in "inheritsFrom" (else the manifest's minecraft version counts); its
// version file versions/<id>/<id>.json and client versions/<id>/<id>.jar are fetched
// through the launcher server's mirror only when missing: the version file from the
// vendor's version list, the client from the version file's "downloads"."client". Where
// the vendor names a SHA-1 for either, the download must match it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "game_files/step.hpp"
#include "game_files/version_file.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel {
struct BuildSettings;
}

namespace zorvanel::game_files {

struct VanillaVersion {
  std::string id;           // vanilla_id
  VersionDocument loader;   // the loader's version file
  VersionDocument vanilla;  // the vanilla version file
  std::filesystem::path version_file;
  std::filesystem::path client_jar;
};

// "inheritsFrom" of the loader's version file when it is a text, else `minecraft`.
std::string vanilla_id_of(const VersionDocument& loader, const std::string& minecraft);

// What the vendor's version list may bring into memory: today under a megabyte, growing by
// a few entries a month. A larger announced length is refused before the body is read,
// and reading stops at the cap.
inline constexpr std::uint64_t kVersionListSizeCap = 16 * 1024 * 1024;

// The mirrored address of the vendor's version list.
std::string version_list_url(const BuildSettings& settings);

// Reads the loader's version file and makes sure the vanilla version file and client are
// present. Reports "mc" 94.0 "Загрузка MC {id} meta…" and 95.0 "Загрузка client.jar…"
// only for what it fetches.
asio::awaitable<Result<VanillaVersion>> fetch_vanilla_version(const Context& ctx, const Paths& paths,
                                                              const manifest::Manifest& manifest,
                                                              std::filesystem::path loader_file);

}  // namespace zorvanel::game_files
