// Digests in the manifest's notation: lower-case hex of SHA-256, SHA-512 or SHA-1, and the
// one comparison used for them everywhere in the sync: same length, equal byte for byte
// after folding ASCII A-Z to lower case; nothing trimmed (download::digest_text_matches).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "result/result.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel::sync {

using manifest::HashFormat;

// The digest of `data` as lower-case hex.
std::string digest_hex(std::span<const std::uint8_t> data, HashFormat format);
std::string digest_hex(std::string_view data, HashFormat format);

bool digest_equals(std::string_view computed, std::string_view expected);

// Reads a whole file block by block and answers its hex digest. The error is the
// operating system's text (a folder fails as a read error). Blocking.
Result<std::string> file_digest_hex(const std::filesystem::path& path, HashFormat format);

}  // namespace zorvanel::sync
