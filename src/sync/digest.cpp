/*
 * Computes lower-case hex digests of memory and of files in the manifest's hash formats, and
 * compares digest texts through the download module's matcher. A file is hashed in 1 MiB blocks,
 * so memory stays bounded whatever its size.
 */
#include "sync/detail/digest.hpp"

#include <cerrno>
#include <fstream>
#include <vector>

#include "base/crypto.hpp"
#include "base/download.hpp"
#include "base/encoding.hpp"
#include "base/fs.hpp"

namespace zorvanel::sync {

std::string digest_hex(std::span<const std::uint8_t> data, HashFormat format) {
  return encoding::hex_encode(crypto::digest(manifest::digest_kind(format), data));
}

std::string digest_hex(std::string_view data, HashFormat format) { return digest_hex(crypto::bytes_of(data), format); }

bool digest_equals(std::string_view computed, std::string_view expected) {
  return download::digest_text_matches(computed, expected);
}

Result<std::string> file_digest_hex(const std::filesystem::path& path, HashFormat format) {
  std::error_code ec;
  // A folder is refused at once with the system's is-a-directory text; if the check itself errors,
  // the open below reports instead.
  if (std::filesystem::is_directory(path, ec)) {
    return fail(fs::error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  // Cleared so that the error text after a failure comes from this stream's open or read.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fs::stream_error_text());
  crypto::Hasher digest(manifest::digest_kind(format));
  std::vector<char> block(std::size_t{1} << 20);
  // The last short read sets failbit but gcount still holds its bytes, so they are hashed too: a
  // 2.5 MiB file goes in as 1, 1 and 0.5 MiB.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end sets eof and fail, which are normal here; only bad() counts as a read error.
  if (in.bad()) return fail(fs::stream_error_text());
  return encoding::hex_encode(digest.finish());
}

}  // namespace zorvanel::sync
