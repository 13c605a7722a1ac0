// The page files carried in the executable: each path with its Brotli-compressed bytes,
// the policy hashes of the shell's start-up scripts, and each HTML page's own hash list.
// A table is generated at build time (tools/asset_packer: the launcher's own pages are
// ui_config/embedded_pages.hpp) and never changes; every answer decompresses afresh,
// nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanel::shell {

struct AssetFile {
  std::string_view path;                 // starts with "/", e.g. "/assets/main-1a2b3c4d.js"
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
};

struct PageScriptHashes {
  std::string_view page;                     // "/index.html"
  std::span<const std::string_view> hashes;  // "'sha256-...'" policy sources
};

struct AssetTable {
  std::span<const AssetFile> files;
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;

  // Decompressed bytes of an exact path (leading "/" included), or nothing when the path
  // is not in the table or its data does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  bool contains(std::string_view path) const;
  std::vector<std::string_view> paths() const;
  // For an HTML page: the global hashes followed by the page's own list.
  std::vector<std::string> script_hashes(std::string_view page) const;
};

// Brotli decompression of one buffer; nothing when the data is not a complete stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace zorvanel::shell
