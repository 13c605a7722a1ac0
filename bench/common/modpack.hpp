// The modpack of the sync benchmarks: 300 mods of 1 GiB together (--small: 12 mods of
// 8 MiB), each written to `mods_dir` (unless it is there with its size already) and listed
// with its SHA-256 and size, its URL `url_base` + "/" + its file name.
#pragma once

#include <filesystem>
#include <string>

#include "common/figures.hpp"
#include "common/system.hpp"
#include "manifest/manifest.hpp"
#include "sync/detail/digest.hpp"

namespace zorvanel::bench {

inline manifest::Manifest bench_modpack(const Options& options, const std::filesystem::path& mods_dir,
                                        const std::string& url_base) {
  const int mods = options.small ? 12 : 300;
  const std::uint64_t total = options.small ? std::uint64_t{8} << 20 : std::uint64_t{1} << 30;
  const std::uint64_t mod_size = total / static_cast<std::uint64_t>(mods);
  manifest::Manifest pack;
  for (int m = 0; m < mods; ++m) {
    manifest::ModEntry mod;
    mod.filename = "mod-" + std::to_string(m) + ".jar";
    mod.name = "Mod " + std::to_string(m);
    const std::filesystem::path file = mods_dir / mod.filename;
    write_file_of_size(file, mod_size, static_cast<std::uint64_t>(m));
    mod.url = url_base + "/" + mod.filename;
    auto digest = sync::file_digest_hex(file, manifest::HashFormat::Sha256);
    if (!digest) die("cannot hash " + file.string() + ": " + digest.error());
    mod.hash = std::move(digest).value();
    mod.size = mod_size;
    pack.mods.push_back(std::move(mod));
  }
  return pack;
}

// The MiB of all its mods.
inline double modpack_mib(const manifest::Manifest& pack) {
  std::uint64_t bytes = 0;
  for (const auto& mod : pack.mods) bytes += mod.size;
  return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace zorvanel::bench
