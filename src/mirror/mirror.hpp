// The launcher server's mirror of the vendors' download hosts, the one download client,
// and the part file a download is written to.
//
// mirror_url rewrites an https URL on one of the six mirrored hosts (build settings,
// compared byte for byte as whole host names) to the same path under the mirror base,
// launcher_base_url + "/mirror" + "/" + host; every other text comes back unchanged.
// The modpack sync downloads the manifest's URLs as they are; the game preparation passes
// vendor URLs through mirror_url.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/build_settings.hpp"
#include "base/http.hpp"
#include "result/result.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::mirror {

// launcher_base_url + "/mirror", no trailing "/".
std::string mirror_base(const BuildSettings& settings);

// The six mirrored host names: NeoForge's maven, version metadata, game data, libraries,
// launcher metadata of the older scheme, asset objects.
std::array<std::string_view, 6> mirrored_hosts(const BuildSettings& settings);

// The URL on the mirror, or an unchanged copy. Never fails.
std::string mirror_url(const BuildSettings& settings, std::string_view url);

// The process-wide download client (user agent "ZorvanelLauncher/<version>", 300 s for
// each whole request): manifests and signatures, mods, extras, the bundle and every game
// file. Built once per context; the error says why it could not be built.
Result<http::Client> mirror_http_client(const Context& ctx);

// The target with its last extension replaced by "part", in the same folder: x.jar ->
// x.part, bundle.tar.xz -> bundle.tar.part, options -> options.part, .hidden ->
// .hidden.part. Targets that differ only in their extension share one part file.
std::filesystem::path part_file_path(const std::filesystem::path& target);

}  // namespace zorvanel::mirror
