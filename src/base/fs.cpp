/*
 * Implements the file helpers: error texts built from errno or error codes, whole-file reads in 64
 * KiB pieces, path keys, and AtomicFile. AtomicFile writes to a uniquely named temporary file
 * beside the target. On commit it closes that file, flushes its data, renames it over the target
 * and flushes the folder. The open_ flag gates all of it: discard() acts only while open_ is true,
 * and every failure path and the destructor call discard(). A move hands open_ to the new object
 * and clears it in the old one, so only one object ever removes the temporary file.
 */
#include "base/fs.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace zorvanel::fs {

namespace {

// Builds a suffix such as ".tmp-0a1b2c3d4e5f-7" from six random bytes and a counter shared by the
// whole process, so two calls in one process still differ if the salt repeats.
std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  std::array<std::uint8_t, 6> salt{};
  // If the system's randomness fails, std::random_device fills the salt, and each of its values is
  // cut to one byte.
  if (!platform::system_random(salt)) {
    std::random_device rd;
    for (auto& b : salt) b = static_cast<std::uint8_t>(rd());
  }
  std::string suffix = ".tmp-";
  for (std::uint8_t b : salt) {
    suffix += "0123456789abcdef"[b >> 4];
    suffix += "0123456789abcdef"[b & 15];
  }
  return suffix + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

std::string error_text(const std::error_code& ec) {
  // Codes in the system category take the platform's own text; all other codes get the message
  // followed by their number.
  if (ec.category() == std::system_category()) return platform::system_error_text(ec.value());
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string errno_text() { return error_text(std::error_code(errno, std::generic_category())); }

std::string stream_error_text() {
  // errno is read once, before anything can change it. A zero means the stream failed without
  // setting errno, so the failure is reported as EIO.
  const int code = errno;
  return error_text(std::error_code(code != 0 ? code : EIO, std::generic_category()));
}

bool is_present(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

std::filesystem::path part_file_path(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  part.replace_extension("part");
  return part;
}

std::string path_key(const std::filesystem::path& path) {
  return platform::file_name_form(path_to_text(path.lexically_normal()));
}

Result<Bytes> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory is refused up front. If is_directory itself fails, ec is set and the code falls
  // through to the open, which reports its own error.
  if (std::filesystem::is_directory(path, ec)) return fail(error_text(std::make_error_code(std::errc::is_a_directory)));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(stream_error_text());
  Bytes out;
  auto size = std::filesystem::file_size(path, ec);
  // The size is only a hint for the reservation: if it is unknown, or the file changes size, the
  // loop still reads to the end.
  if (!ec) out.reserve(static_cast<std::size_t>(size));
  std::array<char, 64 * 1024> buf;
  // The gcount check keeps the final short read, which sets failbit. For example, a 100 KiB file
  // gives one full read of 65536 bytes and then a short read of 36864 bytes.
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
    out.insert(out.end(), buf.data(), buf.data() + in.gcount());
  }
  // Eof and failbit are expected at the end of the file; only badbit means a read error.
  if (in.bad()) return fail(stream_error_text());
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  const Bytes bytes = TRY(read_file(path));
  return std::string(bytes.begin(), bytes.end());
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += path_from_text(temp_suffix());
  return temp;
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return platform::replace_file(from, to);
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target) {
  std::filesystem::path temp = temp_path_for(target);
  errno = 0;
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) return fail(stream_error_text());
  AtomicFile file(std::move(out), std::move(temp), target);
  // The private constructor leaves open_ false, so only a successful create arms the cleanup.
  file.open_ = true;
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : out_(std::move(other.out_)),
      open_(std::exchange(other.open_, false)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // The temporary file this object already held is removed before its fields are overwritten.
    discard();
    out_ = std::move(other.out_);
    open_ = std::exchange(other.open_, false);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (!open_) return;
  open_ = false;
  out_.close();
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

Status AtomicFile::write(ByteView data) {
  if (!open_) return fail("file already closed");
  errno = 0;
  out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out_) {
    Status failed = fail(stream_error_text());
    // After a failed write the object is closed, so a later write or commit answers "file already
    // closed".
    discard();
    return failed;
  }
  return {};
}

Status AtomicFile::write(std::string_view data) {
  return write(ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Status AtomicFile::commit() {
  if (!open_) return fail("file already closed");
  errno = 0;
  out_.flush();
  out_.close();
  // Checking the stream after close() catches a failure of either the flush or the close.
  if (!out_) {
    Status failed = fail(stream_error_text());
    discard();
    return failed;
  }
  // The data reaches the disk before the new name does, and the name before the call
  // returns: otherwise a power cut soon after could leave the target's name on an empty
  // file, which is worse than the old content.
  if (Status flushed = platform::flush_file(temp_); !flushed) {
    discard();
    return flushed;
  }
  Status moved = platform::replace_file(temp_, target_);
  if (!moved) {
    discard();
    return moved;
  }
  // open_ is cleared once the rename succeeds, so the destructor leaves the target alone. A
  // failure of the folder flush is still returned, but the target already holds the new data.
  open_ = false;
  return platform::flush_folder(target_.has_parent_path() ? target_.parent_path() : path_from_text("."));
}

Status write_file_atomic(const std::filesystem::path& target, ByteView data) {
  AtomicFile file = TRY(AtomicFile::create(target));
  TRY(file.write(data));
  return file.commit();
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view data) {
  return write_file_atomic(target, ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace zorvanel::fs
