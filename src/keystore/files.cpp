/*
 * Reads a file whole through stdio, and writes bytes to a temporary file that the platform then
 * moves over the target; every failure becomes the system's text for the errno or code seen.
 */
#include "keystore/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/platform.hpp"

namespace zorvanel::keystore {

std::string io_error_text(const std::error_code& ec) { return platform::system_error_text(ec.value()); }

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.string().c_str(), "rb");
  if (!f) return fail(platform::system_error_text(errno));
  std::string content;
  char buf[16384];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    content.append(buf, n);
    // A short read means end of file or a read error, and ferror below tells the two apart.
    if (n < sizeof buf) break;
  }
  // A failed stream with errno left at zero is given EIO, so a failure never yields code zero.
  const int code = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (code) return fail(platform::system_error_text(code));
  return content;
}

Status write_then_replace(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(platform::system_error_text(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write error may only show here; the stream state is checked
    // after the close.
    out.close();
    if (!out) return fail(platform::system_error_text(errno ? errno : EIO));
  }
  return platform::replace_file(temp, target);
}

}  // namespace zorvanel::keystore
