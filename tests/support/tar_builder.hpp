// Builds tar archives in memory with libarchive's writer, for extraction tests: any
// entry name, link target or type, also the hostile ones a real tar tool would refuse.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace zorvanel::test {

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string name;
  Kind kind = File;
  std::string data;  // File
  std::string link;  // Symlink, Hardlink
  int perm = 0644;
  std::time_t mtime = 1'600'000'000;

  static TarEntry file(std::string name, std::string data, int perm = 0644, std::time_t mtime = 1'600'000'000) {
    return {std::move(name), File, std::move(data), "", perm, mtime};
  }
  static TarEntry dir(std::string name, int perm = 0755, std::time_t mtime = 1'600'000'000) {
    return {std::move(name), Dir, "", "", perm, mtime};
  }
  static TarEntry symlink(std::string name, std::string target) {
    return {std::move(name), Symlink, "", std::move(target), 0777, 1'600'000'000};
  }
  static TarEntry hardlink(std::string name, std::string target) {
    return {std::move(name), Hardlink, "", std::move(target), 0644, 1'600'000'000};
  }
  static TarEntry special(std::string name, Kind kind) { return {std::move(name), kind, "", "", 0644, 1'600'000'000}; }
};

enum class TarFilter { Xz, Gzip, None };

// The names are written as the bytes given (UTF-8 here), as Linux does by default: on Windows
// libarchive would read them in the system's code page and could not write those outside it.
inline void write_names_as_bytes([[maybe_unused]] ::archive* a) {
#ifdef _WIN32
  archive_write_set_format_option(a, "pax", "hdrcharset", "BINARY");
#endif
}


inline std::vector<std::uint8_t> make_tar(const std::vector<TarEntry>& entries, TarFilter filter = TarFilter::Xz) {
  std::vector<std::uint8_t> out;
  ::archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  write_names_as_bytes(a);
  if (filter == TarFilter::Xz) archive_write_add_filter_xz(a);
  if (filter == TarFilter::Gzip) archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open2(
      a, &out, nullptr,
      [](::archive*, void* self, const void* data, size_t size) -> la_ssize_t {
        auto* o = static_cast<std::vector<std::uint8_t>*>(self);
        o->insert(o->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr, nullptr);
  for (const TarEntry& t : entries) {
    ::archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_perm(e, t.perm);
    archive_entry_set_mtime(e, t.mtime, 0);
    switch (t.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.link.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.link.c_str());
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, 0x0103);
        break;
    }
    archive_write_header(a, e);
    if (t.kind == TarEntry::File && !t.data.empty()) archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace zorvanel::test
