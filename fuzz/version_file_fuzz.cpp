// Fuzz target for the vendor's version files and the asset index, which are read with the
// same reader. The input is the file's text. Whatever a file that reads holds, the
// argument lists, libraries and asset objects taken from it come out without a crash, and
// every library path and object path stays inside its folder (read with "\" as a
// separator too, as on Windows).
#include <algorithm>
#include <filesystem>
#include <string>

#include "core/build_settings.hpp"
#include "base/json_record.hpp"
#include "fuzz_check.hpp"
#include "game_files/assets.hpp"
#include "game_files/libraries.hpp"
#include "game_files/version_file.hpp"

namespace {

using namespace zorvanel;
using fuzz::check;

const BuildSettings& settings() {
  static const BuildSettings s = [] {
    BuildSettings b;
    b.launcher_base_url = "https://launcher.test";
    b.mirrored_hosts = {"maven.test", "meta.test", "data.test", "libraries.test", "launchermeta.test", "assets.test"};
    return b;
  }();
  return s;
}

bool stays_below(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::filesystem::path p(path);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  const std::filesystem::path normal = p.lexically_normal();
  return !normal.empty() && *normal.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  json::Reader strict(text);
  const bool well_formed = strict.skip_value() && strict.finish();
  auto doc = game_files::parse_version_file(text);
  if (!doc) {
    check(!doc.error().empty(), "a refused version file says why");
    return 0;
  }
  check(well_formed, "a version file that reads is well-formed JSON");

  for (std::string_view os : {"windows", "linux"}) {
    for (std::string_view key : {"jvm", "game"}) (void)game_files::collect_version_arguments(*doc, key, os);
    for (const game_files::LibraryEntry& library : game_files::resolve_libraries(settings(), *doc, os)) {
      check(game_files::safe_relative_path(library.path), "a library path is a safe relative path");
      check(stays_below(library.path), "a library stays inside the libraries folder");
    }
  }

  if (auto hashes = game_files::asset_index_hashes(*doc)) {
    for (const std::string& hash : *hashes) {
      check(hash.size() >= 2 && stays_below(hash.substr(0, 2) + "/" + hash), "an asset object stays in objects");
    }
  }
  return 0;
}
