#include "sync/digest.hpp"

#include <cerrno>
#include <fstream>
#include <vector>

#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "sync/io_error.hpp"

namespace zorvanel::sync {

crypto::DigestKind digest_kind(HashFormat format) {
  switch (format) {
    case HashFormat::Sha512: return crypto::DigestKind::Sha512;
    case HashFormat::Sha1: return crypto::DigestKind::Sha1;
    case HashFormat::Sha256: break;
  }
  return crypto::DigestKind::Sha256;
}

std::string digest_hex(std::span<const std::uint8_t> data, HashFormat format) {
  return encoding::hex_encode(crypto::digest(digest_kind(format), data));
}

std::string digest_hex(std::string_view data, HashFormat format) {
  return digest_hex(crypto::bytes_of(data), format);
}

bool digest_equals(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (fold(computed[i]) != fold(expected[i])) return false;
  }
  return true;
}

std::string DigestStream::finish_hex() { return encoding::hex_encode(hasher_.finish()); }

Result<std::string> file_digest_hex(const std::filesystem::path& path, HashFormat format) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return fail(fs::error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(stream_error_text());
  DigestStream digest(format);
  std::vector<char> block(std::size_t{1} << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return fail(stream_error_text());
  return digest.finish_hex();
}

}  // namespace zorvanel::sync
