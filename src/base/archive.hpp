// Tar archives: safe extraction of an xz- or gzip-compressed tar archive (from a file or
// from memory) into a folder, and packing a folder as a gzip-compressed tar archive in
// memory. Extraction never writes outside its destination:
//
// - "\" counts as a separator; a leading drive ("C:") and leading separators are dropped
//   and "." parts ignored, so "/abs/x" and "C:\x" land at abs/x and x in the folder;
// - an entry with a ".." part, or with a ":" in a part, is skipped;
// - an entry that names the folder itself ("./") is accepted and nothing is written;
// - only files, folders, symbolic and hard links are written; devices, FIFOs and sockets
//   are skipped; so are symbolic links whose target is absolute, holds ".." anywhere or
//   passes through a link on disk (so no link, however chained, leads out of the folder),
//   and hard links whose target is absolute, has a ".." part, passes through a link, is
//   missing or is a link;
// - a hard link that carries data of its own (pax allows it) is written as a file of that
//   data under its own name, like any other file; its target is left as it is;
// - nothing is written through a symbolic link: an entry whose path passes through one
//   that exists on disk (planted by an earlier entry or not) is skipped;
// - existing files are replaced (each through a temporary file and a rename), files keep
//   the modification time stored in the archive, permission bits lose setuid, setgid and
//   sticky and always give the owner read and write (folders: also search); owners and
//   extended attributes are not applied;
// - a file whose data cannot be written whole (a full disk, an I/O error, a size beyond
//   what the file system allows) fails the extraction with a text that names it, and the
//   file it would have replaced stays; the file being written is closed and removed;
// - while it runs, an extraction holds the lock file ".unpack-<token>.lock" (16 hex
//   digits) in its destination and writes each file as "<file>.unpack-<token>" first; the
//   temporary files that an extraction killed part-way left are removed below the
//   destination when the next extraction into it starts, and so are the lock files such an
//   extraction left; those of an extraction still at work (another one into the same
//   folders, in this process or another) are left alone.
//
//   auto done = archive::extract_file(cache / "bundle.tar.xz", game_dir, archive::Compression::Xz,
//                                     [&](std::uint64_t read, std::uint64_t total) { ... });
//   if (!done) return fail(done.error().text);
//   log("{} entries, {} skipped", done->extracted, done->skipped);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::archive {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class Compression {
  Detect,  // xz or gzip, told by the first bytes; anything else fails to open
  Xz,
  Gzip,
};

// The compression named by the first bytes: xz (FD 37 7A 58 5A 00) or gzip (1F 8B);
// nothing for anything else.
std::optional<Compression> detect_compression(ByteView head);

// Called on the extracting thread as the compressed input is consumed (after every block
// of at most 64 KiB): bytes read so far and the input's size in bytes. An exception thrown
// by it is ignored.
using Progress = std::function<void(std::uint64_t read, std::uint64_t total)>;

struct ExtractStats {
  std::uint64_t extracted = 0;  // entries written, and entries naming the folder itself
  std::uint64_t skipped = 0;    // entries refused by the rules above
};

enum class ErrorPhase {
  Open,   // the input cannot be opened or is not of the expected compression
  Read,   // broken or truncated compressed data, a broken tar header
  Write,  // the destination or an entry cannot be written
};

struct Error {
  ErrorPhase phase = ErrorPhase::Read;
  std::string text;    // the archive library's text or the operating system's; a write
                       // failure of an entry begins with its file's path and ": "
  ExtractStats stats;  // entries handled before the failure; they stay on disk

  const std::string& display() const { return text; }
};

// Extracts into `destination`, creating it with its missing parents first.
Result<ExtractStats, Error> extract_file(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                         Compression compression = Compression::Detect, const Progress& progress = {});
Result<ExtractStats, Error> extract_memory(ByteView archive, const std::filesystem::path& destination,
                                           Compression compression = Compression::Detect,
                                           const Progress& progress = {});

// Packs a folder as one gzip member (deflate level 6, no file name, modification time
// 0, system byte 255) holding a GNU tar archive: first "./" for the folder, then each
// item below it under its relative path with "/" separators, walking depth-first.
// Entries carry size and modification time (seconds), mode 755 for folders and 644 for
// files (555 and 444 when read-only), owner and group 0. Symbolic links are followed;
// other special files are left out. A folder that cannot be listed or a file that
// cannot be read fails the whole operation with the operating system's text.
Result<Bytes> pack_dir_tar_gz(const std::filesystem::path& folder);

}  // namespace zorvanel::archive
