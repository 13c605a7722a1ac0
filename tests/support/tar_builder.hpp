// Builds tar archives in memory with libarchive's writer, for extraction tests: any
// entry name, link target or type, also the hostile ones a real tar tool would refuse.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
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

// libarchive's writer callback: appends to the std::vector<std::uint8_t> it is given.
inline la_ssize_t append_to_bytes(::archive*, void* self, const void* data, size_t size) {
  auto* o = static_cast<std::vector<std::uint8_t>*>(self);
  o->insert(o->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  return static_cast<la_ssize_t>(size);
}

inline std::vector<std::uint8_t> make_tar(const std::vector<TarEntry>& entries, TarFilter filter = TarFilter::Xz) {
  std::vector<std::uint8_t> out;
  ::archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  write_names_as_bytes(a);
  if (filter == TarFilter::Xz) archive_write_add_filter_xz(a);
  if (filter == TarFilter::Gzip) archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open2(a, &out, nullptr, append_to_bytes, nullptr, nullptr);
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
      case TarEntry::Dir: archive_entry_set_filetype(e, AE_IFDIR); break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.link.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.link.c_str());
        break;
      case TarEntry::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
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

// A ustar header block: mode 644, owner 0, the time make_tar gives its entries.
inline std::string ustar_header(std::string_view name, char type, std::size_t size, std::string_view link = {}) {
  std::string h(512, '\0');
  name.copy(h.data(), 100);
  std::snprintf(&h[100], 8, "%07o", 0644u);
  std::snprintf(&h[108], 8, "%07o", 0u);
  std::snprintf(&h[116], 8, "%07o", 0u);
  std::snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(&h[136], 12, "%011o", 1'600'000'000u);
  h[156] = type;
  link.copy(&h[157], 100);
  std::memcpy(&h[257], "ustar", 6);  // the magic with its NUL
  std::memcpy(&h[263], "00", 2);
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(&h[148], 7, "%06o", sum);  // six digits, NUL, and the space left after them
  return h;
}

// `data` followed by zeros up to the next 512-byte block.
inline std::string tar_blocks(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A gzip-compressed pax archive: the file `target` holding `target_data`, then a hard link
// `link` to it that carries `data` of its own, as pax allows (make_tar cannot: libarchive's
// writer gives hard links no data), so it is laid out block by block here.
inline std::vector<std::uint8_t> make_tar_with_hard_link_data(std::string_view target, std::string_view target_data,
                                                              std::string_view link, std::string_view data) {
  const std::string record = "28 comment=a link with data\n";  // a pax header makes it pax
  const std::string tar = ustar_header(target, '0', target_data.size()) + tar_blocks(std::string(target_data)) +
                          ustar_header("PaxHeader/link", 'x', record.size()) + tar_blocks(record) +
                          ustar_header(link, '1', data.size(), target) + tar_blocks(std::string(data)) +
                          std::string(1024, '\0');
  std::vector<std::uint8_t> out;
  ::archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_open2(a, &out, nullptr, append_to_bytes, nullptr, nullptr);
  ::archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(tar.size()));
  archive_write_header(a, e);
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace zorvanel::test
