#include "base/archive.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "platform/lock_file.hpp"
#include "platform/platform.hpp"

namespace zorvanel::archive {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 64 * 1024;

struct ReadDeleter {
  void operator()(::archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(::archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(::archive_entry* e) const { archive_entry_free(e); }
};
using ReadHandle = std::unique_ptr<::archive, ReadDeleter>;
using WriteHandle = std::unique_ptr<::archive, WriteDeleter>;
using EntryHandle = std::unique_ptr<::archive_entry, EntryDeleter>;

std::string library_text(::archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

// A path's own characters, in the form of the system (wide on Windows, bytes elsewhere), so
// that no code page comes between the name and the file. Each system uses one of each pair.
[[maybe_unused]] void copy_pathname(::archive_entry* e, const char* p) { archive_entry_copy_pathname(e, p); }
[[maybe_unused]] void copy_pathname(::archive_entry* e, const wchar_t* p) { archive_entry_copy_pathname_w(e, p); }
[[maybe_unused]] void copy_hardlink(::archive_entry* e, const char* p) { archive_entry_copy_hardlink(e, p); }
[[maybe_unused]] void copy_hardlink(::archive_entry* e, const wchar_t* p) { archive_entry_copy_hardlink_w(e, p); }

constexpr bool kWidePaths = std::is_same_v<stdfs::path::value_type, wchar_t>;

void set_entry_pathname(::archive_entry* e, const stdfs::path& p) { copy_pathname(e, p.c_str()); }
void set_entry_hardlink(::archive_entry* e, const stdfs::path& p) { copy_hardlink(e, p.c_str()); }

std::string entry_text(const char* utf8, const char* raw) {
  if (utf8 != nullptr) return utf8;
  return raw != nullptr ? raw : "";
}

// An entry's name (or link target) as UTF-8 text; `wide` is nullptr when there is none. Where
// paths are wide (Windows), libarchive keeps the names it decoded in UTF-16 and its narrow
// forms go through the system's code page, which cannot hold every name: the wide form is
// read there. Elsewhere a name is its bytes.
std::optional<std::string> name_text(const wchar_t* wide, const char* utf8, const char* raw) {
  if constexpr (kWidePaths) {
    if (wide == nullptr) return std::nullopt;
    return path_to_text(stdfs::path(wide));
  }
  if (utf8 == nullptr && raw == nullptr) return std::nullopt;
  return entry_text(utf8, raw);
}

std::optional<std::string> pathname_text(::archive_entry* e) {
  return name_text(kWidePaths ? archive_entry_pathname_w(e) : nullptr, archive_entry_pathname_utf8(e),
                   archive_entry_pathname(e));
}
std::optional<std::string> hardlink_text(::archive_entry* e) {
  return name_text(kWidePaths ? archive_entry_hardlink_w(e) : nullptr, archive_entry_hardlink_utf8(e),
                   archive_entry_hardlink(e));
}
std::optional<std::string> symlink_text(::archive_entry* e) {
  return name_text(kWidePaths ? archive_entry_symlink_w(e) : nullptr, archive_entry_symlink_utf8(e),
                   archive_entry_symlink(e));
}

// ---- Entry names ---------------------------------------------------------------------

struct Name {
  bool ok = false;                 // false: refused
  std::vector<std::string> parts;  // empty: the destination itself
};

bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::vector<std::string> split_parts(std::string_view s) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : s) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(std::move(part));
  return parts;
}

// An entry's path under the destination: roots, drives and "." dropped; ".." or ":"
// refused.
Name entry_name(std::string_view raw) {
  if (has_drive_prefix(raw)) raw.remove_prefix(2);
  Name name;
  for (std::string& part : split_parts(raw)) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find(':') != std::string::npos) return name;
    name.parts.push_back(std::move(part));
  }
  name.ok = true;
  return name;
}

// Link targets stored as archive paths (hard links) must be plain relative paths.
Name link_name(std::string_view raw) {
  if (raw.empty() || raw.front() == '/' || raw.front() == '\\' || has_drive_prefix(raw)) return {};
  return entry_name(raw);
}

// A symbolic link's target, read from the folder holding the link, may only go down: a
// relative path without ".." anywhere. Counting parts is not enough, since ".." climbs from
// wherever the links before it lead: after "s" -> ".", "t" -> "s/s/../x" names a file beside
// the destination, and a link made later can redirect an earlier one the same way. A target
// that only goes down stays inside whatever links come later. Nor may it pass through a
// link already on disk, which may be one the user left pointing anywhere.
bool symlink_target_is_safe(const stdfs::path& link_folder, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\' || has_drive_prefix(target)) return false;
  if (target.find("..") != std::string_view::npos) return false;
  stdfs::path p = link_folder;
  for (const std::string& part : split_parts(target)) {
    if (part.empty() || part == ".") continue;
    if (part.find(':') != std::string::npos) return false;
    p /= path_from_text(part);
    std::error_code ec;
    const stdfs::file_type type = stdfs::symlink_status(p, ec).type();
    if (type == stdfs::file_type::not_found) return true;  // nothing further exists to pass through
    if (ec || type == stdfs::file_type::symlink) return false;
  }
  return true;
}

stdfs::path join(const stdfs::path& root, const std::vector<std::string>& parts) {
  stdfs::path p = root;
  for (const std::string& part : parts) p /= path_from_text(part);
  return p;
}

// No folder on the way from the destination to the entry's last part is a symbolic link.
bool parents_are_plain(const stdfs::path& root, const std::vector<std::string>& parts) {
  stdfs::path p = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    p /= path_from_text(parts[i]);
    std::error_code ec;
    stdfs::file_status st = stdfs::symlink_status(p, ec);
    if (ec || st.type() == stdfs::file_type::not_found) return true;  // created fresh below
    if (st.type() == stdfs::file_type::symlink) return false;
  }
  return true;
}

// ---- Temporary files and their owners --------------------------------------------------

// A file being unpacked is written beside its target under the target's name followed by
// this marker and the extraction's token (16 hex digits), and moved over the target once
// complete. While it runs, the extraction holds the lock file ".unpack-<token>.lock" in
// its destination. A temporary file is a leftover, which the next extraction removes, only
// when its owner has gone (killed part-way): the owner's lock file, looked for in the
// file's folder and each folder above it, is missing or nobody holds it. So an extraction
// never removes the files of another one at work in the same folders, in this process or
// another.
constexpr std::string_view kTempMarker = ".unpack-";
constexpr std::size_t kTokenDigits = 16;
constexpr std::string_view kLockSuffix = ".lock";

std::string new_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<std::uint8_t, kTokenDigits / 2> salt{};
  if (!platform::system_random(salt)) {
    std::random_device rd;
    for (auto& b : salt) b = static_cast<std::uint8_t>(rd());
  }
  std::string token;
  for (std::uint8_t b : salt) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool is_token(std::string_view digits) {
  return digits.size() == kTokenDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

stdfs::path unpack_temp_path(const stdfs::path& target, std::string_view token) {
  stdfs::path temp = target;
  temp += path_from_text(std::string(kTempMarker) + std::string(token));
  return temp;
}

stdfs::path lock_file_name(std::string_view token) {
  return path_from_text(std::string(kTempMarker) + std::string(token) + std::string(kLockSuffix));
}

// The owner's token in a temporary file's name; nothing for any other name (a lock file's
// name, which begins with the marker, included).
std::optional<std::string_view> leftover_token(std::string_view name) {
  const std::size_t marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view digits = name.substr(marker + kTempMarker.size());
  if (!is_token(digits)) return std::nullopt;
  return digits;
}

// Whether `name` is that of an extraction's lock file.
bool is_lock_file_name(std::string_view name) {
  return name.starts_with(kTempMarker) && name.ends_with(kLockSuffix) &&
         is_token(name.substr(kTempMarker.size(), name.size() - kTempMarker.size() - kLockSuffix.size()));
}

// Whether the extraction that owns a temporary file is still at work.
bool owner_at_work(const stdfs::path& file, std::string_view token) {
  const stdfs::path lock = lock_file_name(token);
  for (stdfs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    switch (platform::lock_file_state(folder / lock)) {
      case platform::LockFileState::Held: return true;
      case platform::LockFileState::Unheld: return false;
      case platform::LockFileState::Missing: break;
    }
    if (folder == folder.parent_path()) break;
  }
  return false;
}

// Removes the temporary files that extractions killed part-way left below `root` (links
// are not followed), and the lock files that such extractions left there. Best effort:
// what cannot be listed or removed stays.
void remove_unpack_leftovers(const stdfs::path& root, const stdfs::path& own_lock) {
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, ec);
  std::vector<std::pair<stdfs::path, std::string>> leftovers;
  std::vector<stdfs::path> locks;
  for (const stdfs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != stdfs::file_type::regular) continue;
    const std::string name = path_to_text(it->path().filename());
    if (const std::optional<std::string_view> token = leftover_token(name)) {
      leftovers.emplace_back(it->path(), *token);
    } else if (is_lock_file_name(name) && it->path() != own_lock) {
      locks.push_back(it->path());
    }
  }
  for (const auto& [file, token] : leftovers) {
    if (owner_at_work(file, token)) continue;
    std::error_code ignored;
    stdfs::remove(file, ignored);
  }
  for (const stdfs::path& lock : locks) platform::lock_file_state(lock, true);
}

// ---- Input ---------------------------------------------------------------------------

class Source {
 public:
  Source(ByteView memory, const Progress& progress) : memory_(memory), total_(memory.size()), progress_(progress) {}
  Source(std::ifstream file, std::uint64_t total, const Progress& progress)
      : file_(std::move(file)), from_file_(true), total_(total), progress_(progress) {
    buffer_.resize(kBlock);
  }

  static la_ssize_t read(::archive* a, void* self, const void** out) {
    return static_cast<Source*>(self)->next(a, out);
  }

 private:
  la_ssize_t next(::archive* a, const void** out) {
    std::size_t n = 0;
    if (from_file_) {
      errno = 0;
      file_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()));
      n = static_cast<std::size_t>(file_.gcount());
      if (n == 0 && file_.bad()) {
        int code = errno != 0 ? errno : EIO;
        std::string text = fs::error_text(std::error_code(code, std::generic_category()));
        archive_set_error(a, code, "%s", text.c_str());
        return -1;
      }
      *out = buffer_.data();
    } else {
      n = std::min(kBlock, memory_.size() - position_);
      *out = memory_.data() + position_;
      position_ += n;
    }
    read_ += n;
    report();
    return static_cast<la_ssize_t>(n);
  }

  void report() {
    if (!progress_) return;
    try {
      progress_(read_, total_);
    } catch (...) {
      // Progress is advisory; it never breaks an extraction nor crosses the C library.
    }
  }

  ByteView memory_;
  std::size_t position_ = 0;
  std::ifstream file_;
  bool from_file_ = false;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t read_ = 0;
  std::uint64_t total_ = 0;
  const Progress& progress_;
};

// ---- Extraction ----------------------------------------------------------------------

Failure<Error> error_of(ErrorPhase phase, std::string text, const ExtractStats& stats) {
  return fail(Error{phase, std::move(text), stats});
}

// A failed write of an entry, naming its file: "{path}: {the library's text}", followed by
// the system's text of the error number the library kept, when there is one.
std::string write_failure_text(::archive* out, const stdfs::path& target, const char* fallback) {
  std::string text = path_to_text(target) + ": " + library_text(out, fallback);
  if (const int code = archive_errno(out); code > 0) {
    text += ": " + fs::error_text(std::error_code(code, std::generic_category()));
  }
  return text;
}

enum class Plan { Skip, Accept, Write };

struct Planned {
  Plan plan = Plan::Skip;
  stdfs::path target;               // Write: where the entry ends up
  std::optional<stdfs::path> temp;  // a file is written here, then moved over the target
};

Planned plan_entry(::archive_entry* entry, const stdfs::path& root, std::string_view token) {
  Name name = entry_name(pathname_text(entry).value_or(""));
  if (!name.ok) return {};
  std::optional<std::string> hardlink = hardlink_text(entry);
  if (hardlink && archive_entry_size(entry) > 0) {
    // Linked, its data would be written into the target in place, where a failed write
    // leaves neither the old content nor the new: it becomes a file of its own.
    archive_entry_set_hardlink(entry, nullptr);
    hardlink.reset();
  }
  const mode_t type = archive_entry_filetype(entry);
  if (name.parts.empty()) {
    Planned self;
    if (type == AE_IFDIR && !hardlink) self.plan = Plan::Accept;
    return self;
  }
  if (!parents_are_plain(root, name.parts)) return {};

  Planned planned;
  planned.plan = Plan::Write;
  planned.target = join(root, name.parts);
  if (hardlink) {
    Name target = link_name(*hardlink);
    if (!target.ok || target.parts.empty() || !parents_are_plain(root, target.parts)) return {};
    std::error_code ec;
    stdfs::path target_path = join(root, target.parts);
    if (stdfs::symlink_status(target_path, ec).type() != stdfs::file_type::regular) return {};
    set_entry_hardlink(entry, target_path);
  } else if (type == AE_IFLNK) {
    const std::string target = symlink_text(entry).value_or("");
    if (!symlink_target_is_safe(planned.target.parent_path(), target)) return {};
  } else if (type == AE_IFREG) {
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | 0600);
    planned.temp = unpack_temp_path(planned.target, token);
  } else if (type == AE_IFDIR) {
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | 0700);
  } else {
    return {};  // devices, FIFOs, sockets
  }
  set_entry_pathname(entry, planned.temp ? *planned.temp : planned.target);
  return planned;
}

struct WriteFailure {
  ErrorPhase phase = ErrorPhase::Write;
  std::string text;
};

WriteFailure entry_write_failure(::archive* out, const stdfs::path& target) {
  return WriteFailure{ErrorPhase::Write, write_failure_text(out, target, "cannot write an entry")};
}

// Writes an entry's data, kept within its declared size. A file (`pad`) is then made that
// long: data that ends short of it (a hole at the end) is followed by a last zero byte
// there. (Any other entry has no file to take data, and fails on it.)
std::optional<WriteFailure> write_data(::archive* in, ::archive* out, la_int64_t size, bool pad,
                                       const stdfs::path& target) {
  la_int64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &length, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return WriteFailure{ErrorPhase::Read, library_text(in, "cannot read the archive")};
    if (offset < 0 || offset > size || static_cast<la_int64_t>(length) > size - offset) {
      return WriteFailure{ErrorPhase::Write, path_to_text(target) + ": Too much data: Truncating file at " +
                                                 std::to_string(size) + " bytes"};
    }
    if (archive_write_data_block(out, block, length, offset) != ARCHIVE_OK) return entry_write_failure(out, target);
    end = std::max(end, offset + static_cast<la_int64_t>(length));
  }
  static constexpr char kZero = 0;
  if (pad && end < size && archive_write_data_block(out, &kZero, 1, size - 1) != ARCHIVE_OK) {
    return entry_write_failure(out, target);
  }
  return std::nullopt;
}

// Writes one planned entry: its header, all of its data and its end. Anything short of
// full success is a failure: libarchive reports a data write that failed (a full disk, an
// I/O error) only as a warning, so a warning counts as a failure too, and the entry's file
// is not taken.
//
// A file's size is not told to libarchive: at the entry's end it would cut or pad the
// file to that size, and where that fails (a size beyond what the file system or the
// process's limit allows, a full disk) it returns before it closes the file, which then
// stays open, and on Windows locked against its removal, for as long as the process runs.
// Its data is kept within the size here instead, and the file made that long here.
std::optional<WriteFailure> write_entry(::archive* in, ::archive* out, ::archive_entry* entry,
                                        const stdfs::path& target) {
  const bool file = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
                    archive_entry_hardlink_w(entry) == nullptr;
  const la_int64_t size = archive_entry_size(entry);
  if (file) archive_entry_unset_size(entry);
  if (archive_write_header(out, entry) < ARCHIVE_WARN) return entry_write_failure(out, target);
  if (size > 0) {
    if (std::optional<WriteFailure> broken = write_data(in, out, size, file, target)) return broken;
  }
  if (archive_write_finish_entry(out) != ARCHIVE_OK) return entry_write_failure(out, target);
  return std::nullopt;
}

Result<ExtractStats, Error> extract(::archive* in, const stdfs::path& destination) {
  ExtractStats stats;
  std::error_code ec;
  stdfs::create_directories(destination, ec);
  if (ec) return error_of(ErrorPhase::Write, fs::error_text(ec), stats);
  // Without links in the destination's own path, the checks below see every link.
  stdfs::path root = stdfs::canonical(destination, ec);
  if (ec) return error_of(ErrorPhase::Write, fs::error_text(ec), stats);
  // Held until every file of this extraction is in place or gone.
  const std::string token = new_token();
  const stdfs::path lock_path = root / lock_file_name(token);
  Result<platform::HeldLockFile> lock = platform::HeldLockFile::create(lock_path);
  if (!lock) return error_of(ErrorPhase::Write, path_to_text(lock_path) + ": " + lock.error(), stats);
  remove_unpack_leftovers(root, lock_path);

  WriteHandle out(archive_write_disk_new());
  if (!out) return error_of(ErrorPhase::Write, "out of memory", stats);
  // Entry paths are made absolute under the canonical root, so the library's refusal of
  // absolute paths cannot be used; its link and ".." checks stay on behind ours.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  // A file being written goes to a temporary name and replaces its target only when
  // complete: a failure part-way leaves the old file and removes the temporary one.
  std::optional<stdfs::path> pending;
  auto failed = [&](ErrorPhase phase, std::string text) {
    out.reset();
    if (pending) {
      std::error_code ignored;
      stdfs::remove(*pending, ignored);
    }
    return error_of(phase, std::move(text), stats);
  };

  for (;;) {
    ::archive_entry* entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r == ARCHIVE_RETRY) continue;
    if (r < ARCHIVE_WARN) return failed(ErrorPhase::Read, library_text(in, "cannot read the archive"));

    Planned planned = plan_entry(entry, root, token);
    if (planned.plan != Plan::Write) {
      if (archive_read_data_skip(in) < ARCHIVE_WARN) {
        return failed(ErrorPhase::Read, library_text(in, "cannot read the archive"));
      }
      ++(planned.plan == Plan::Skip ? stats.skipped : stats.extracted);
      continue;
    }

    pending = planned.temp;
    if (std::optional<WriteFailure> broken = write_entry(in, out.get(), entry, planned.target)) {
      return failed(broken->phase, std::move(broken->text));
    }
    if (pending) {
      if (Status moved = fs::replace_file(*pending, planned.target); !moved) {
        return failed(ErrorPhase::Write, path_to_text(planned.target) + ": " + std::move(moved).error());
      }
      pending.reset();
    }
    ++stats.extracted;
  }
  // Folder times are set last, when the writer closes.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return failed(ErrorPhase::Write, library_text(out.get(), "cannot finish writing"));
  }
  return stats;
}

Result<ExtractStats, Error> open_and_extract(Source& source, Compression compression, const stdfs::path& destination) {
  ReadHandle in(archive_read_new());
  if (!in) return error_of(ErrorPhase::Open, "out of memory", {});
  int r = compression == Compression::Xz ? archive_read_support_filter_xz(in.get())
                                         : archive_read_support_filter_gzip(in.get());
  if (r != ARCHIVE_OK) return error_of(ErrorPhase::Open, library_text(in.get(), "decompressor unavailable"), {});
  archive_read_support_format_tar(in.get());
  if (kWidePaths) {
    // Where paths are wide (Windows), libarchive reads the names of plain tar headers in the
    // system's code page unless told otherwise; the launcher's archives name their files in
    // UTF-8, as pax headers always do.
    archive_read_set_format_option(in.get(), "tar", "hdrcharset", "UTF-8");
  }
  if (archive_read_open(in.get(), &source, nullptr, &Source::read, nullptr) != ARCHIVE_OK) {
    return error_of(ErrorPhase::Read, library_text(in.get(), "cannot read the archive"), {});
  }
  return extract(in.get(), destination);
}

std::string not_compressed_text() { return "not an xz or gzip archive"; }

}  // namespace

std::optional<Compression> detect_compression(ByteView head) {
  static constexpr std::array<std::uint8_t, 6> xz{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
  if (head.size() >= xz.size() && std::equal(xz.begin(), xz.end(), head.begin())) return Compression::Xz;
  if (head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B) return Compression::Gzip;
  return std::nullopt;
}

Result<ExtractStats, Error> extract_memory(ByteView archive, const stdfs::path& destination, Compression compression,
                                           const Progress& progress) {
  if (compression == Compression::Detect) {
    auto detected = detect_compression(archive);
    if (!detected) return error_of(ErrorPhase::Open, not_compressed_text(), {});
    compression = *detected;
  }
  Source source(archive, progress);
  return open_and_extract(source, compression, destination);
}

Result<ExtractStats, Error> extract_file(const stdfs::path& archive, const stdfs::path& destination,
                                         Compression compression, const Progress& progress) {
  std::error_code ec;
  if (stdfs::is_directory(archive, ec)) {
    return error_of(ErrorPhase::Open, fs::error_text(std::make_error_code(std::errc::is_a_directory)), {});
  }
  errno = 0;
  std::ifstream file(archive, std::ios::binary);
  if (!file) {
    int code = errno != 0 ? errno : EIO;
    return error_of(ErrorPhase::Open, fs::error_text(std::error_code(code, std::generic_category())), {});
  }
  std::uint64_t total = stdfs::file_size(archive, ec);
  if (ec) total = 0;

  if (compression == Compression::Detect) {
    std::array<std::uint8_t, 6> head{};
    file.read(reinterpret_cast<char*>(head.data()), head.size());
    auto detected = detect_compression(ByteView(head.data(), static_cast<std::size_t>(file.gcount())));
    if (!detected) return error_of(ErrorPhase::Open, not_compressed_text(), {});
    compression = *detected;
    file.clear();
    file.seekg(0);
  }
  Source source(std::move(file), total, progress);
  return open_and_extract(source, compression, destination);
}

// ---- Packing -------------------------------------------------------------------------

namespace {

la_ssize_t append_to_bytes(::archive*, void* self, const void* data, std::size_t size) {
  auto* out = static_cast<Bytes*>(self);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<la_ssize_t>(size);
}

Result<std::int64_t> mtime_seconds(const stdfs::path& p) {
  std::error_code ec;
  auto when = stdfs::last_write_time(p, ec);
  if (ec) return fail(fs::error_text(ec));
  auto sys = std::chrono::file_clock::to_sys(when);
  return static_cast<std::int64_t>(std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count());
}

bool read_only(stdfs::perms p) {
  using stdfs::perms;
  return (p & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
}

Result<Bytes> gzip(const Bytes& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail("gzip: cannot start");
  gz_header header{};
  header.time = 0;
  header.os = 255;
  deflateSetHeader(&z, &header);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&z, Z_FINISH);
  std::size_t produced = out.size() - z.avail_out;
  deflateEnd(&z);
  if (r != Z_STREAM_END) return fail("gzip: cannot compress");
  out.resize(produced);
  return out;
}

// GNU tar, ending after the two zero blocks; the names in UTF-8 where libarchive would
// otherwise write them in the system's code page (Windows).
void set_packed_format(::archive* a) {
  archive_write_set_format_gnutar(a);
  if (kWidePaths) archive_write_set_format_option(a, "gnutar", "hdrcharset", "UTF-8");
  archive_write_set_bytes_in_last_block(a, 1);
}

}  // namespace

Result<Bytes> pack_dir_tar_gz(const stdfs::path& folder) {
  Bytes tar;
  WriteHandle out(archive_write_new());
  if (!out) return fail("tar: out of memory");
  set_packed_format(out.get());
  if (archive_write_open2(out.get(), &tar, nullptr, &append_to_bytes, nullptr, nullptr) != ARCHIVE_OK) {
    return fail(library_text(out.get(), "tar: cannot start"));
  }
  EntryHandle entry(archive_entry_new());

  // `st` is the source's status, links followed.
  auto add = [&](const stdfs::path& source, const std::string& name, const stdfs::file_status& st) -> Status {
    const bool is_dir = st.type() == stdfs::file_type::directory;
    const std::int64_t mtime = TRY(mtime_seconds(source));
    fs::Bytes content;
    if (!is_dir) content = TRY(fs::read_file(source));
    archive_entry_clear(entry.get());
    set_entry_pathname(entry.get(), path_from_text(name));  // names are built with "/"
    archive_entry_set_filetype(entry.get(), is_dir ? AE_IFDIR : AE_IFREG);
    const bool ro = read_only(st.permissions());
    archive_entry_set_perm(entry.get(), is_dir ? (ro ? 0555 : 0755) : (ro ? 0444 : 0644));
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime), 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) {
      return fail(library_text(out.get(), "tar: cannot add an entry"));
    }
    if (!content.empty() &&
        archive_write_data(out.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size())) {
      return fail(library_text(out.get(), "tar: cannot add an entry"));
    }
    return {};
  };

  // Children are stacked in listing order and the last one stacked is taken next.
  struct Item {
    stdfs::path source;
    std::string name;
  };
  std::vector<Item> stack;
  auto push_children = [&](const stdfs::path& dir, const std::string& prefix) -> Status {
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) return fail(fs::error_text(ec));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      std::u8string leaf = it->path().filename().u8string();
      stack.push_back({it->path(), prefix + std::string(reinterpret_cast<const char*>(leaf.data()), leaf.size())});
    }
    if (ec) return fail(fs::error_text(ec));
    return {};
  };

  std::error_code root_ec;
  const stdfs::file_status root_st = stdfs::status(folder, root_ec);
  if (root_ec) return fail(fs::error_text(root_ec));
  TRY(add(folder, ".", root_st));
  TRY(push_children(folder, ""));
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    stdfs::file_status st = stdfs::status(item.source, ec);  // follows links
    if (ec) return fail(fs::error_text(ec));
    if (st.type() == stdfs::file_type::directory) {
      TRY(add(item.source, item.name, st));
      TRY(push_children(item.source, item.name + "/"));
    } else if (st.type() == stdfs::file_type::regular) {
      TRY(add(item.source, item.name, st));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(library_text(out.get(), "tar: cannot finish"));
  out.reset();
  return gzip(tar);
}

}  // namespace zorvanel::archive
