// Files the launcher owns: whole-file reads, atomic replacement (written under a
// temporary name in the target's folder, its data flushed to the disk, then moved over
// the target and the folder flushed, so a reader sees the old file or the new one, never
// a part, and a power cut leaves one of the two), the part file of a download, and the
// "present" check. Failures carry the operating system's text, e.g.
// "No such file or directory (os error 2)"; callers add their layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::fs {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The operating system's text for a failed file operation, as the platform layer writes
// it ("{message} (os error {code})").
std::string error_text(const std::error_code& ec);
// The same for the calling thread's errno.
std::string errno_text();
// The same after a failed file-stream operation: the streams do not always leave errno
// set, and then the failure is an I/O error (EIO).
std::string stream_error_text();

// A file counts as present when its metadata can be read (links are followed: a
// dangling link is not present). Folders are present too.
bool is_present(const std::filesystem::path& path);

// The part file a download of `target` is written to before it is moved over the
// target: the target with its last extension replaced by "part", in the same folder.
// The extension is the name's text after its last ".", when that dot is not the name's
// first character: x.jar -> x.part, bundle.tar.xz -> bundle.tar.part, options ->
// options.part, .hidden -> .hidden.part.
std::filesystem::path part_file_path(const std::filesystem::path& target);

// The key under which this system's file system tells paths apart: two paths with one key
// name the same file. The path's text in its lexically normal form, case-folded where the
// system does not tell letter case apart (Windows; platform::file_name_form).
std::string path_key(const std::filesystem::path& path);

// The whole content of a file.
Result<Bytes> read_file(const std::filesystem::path& path);
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces `target` with `data` atomically and durably (see above). The target's folder
// must exist. On failure the target is untouched and no temporary file is left, except
// when only the folder's flush after the move failed: the target then holds the new data,
// which a power cut may still take back.
Status write_file_atomic(const std::filesystem::path& target, ByteView data);
Status write_file_atomic(const std::filesystem::path& target, std::string_view data);

// A fresh temporary name beside `target` (same folder, so the final move is a rename).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Moves `from` over `to` in one step, replacing a file of that name.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writing a file piece by piece with atomic replacement of the target:
//
//   auto file = fs::AtomicFile::create(target);
//   if (!file) return fail(file.error());
//   if (auto w = file->write(chunk); !w) return w;
//   return file->commit();        // close, flush to the disk, move over the target
//
// Destroying it without a successful commit() removes the temporary file.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& target);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Status write(ByteView data);
  Status write(std::string_view data);
  Status commit();

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  AtomicFile(std::ofstream out, std::filesystem::path temp, std::filesystem::path target)
      : out_(std::move(out)), temp_(std::move(temp)), target_(std::move(target)) {}
  void discard();

  std::ofstream out_;
  bool open_ = false;
  std::filesystem::path temp_;
  std::filesystem::path target_;
};

}  // namespace zorvanel::fs
