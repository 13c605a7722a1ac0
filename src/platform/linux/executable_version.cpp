// The Linux form of an executable's own version: the text of its version note, read from
// the file's bytes without running it. The build writes the note into every executable it
// stamps with a version (cmake/VersionStamp.cmake, src/app/linux/version_note.cpp.in): an
// ELF note of owner "Zorvanel" and type 1 whose description is the version text with its
// terminating NUL. A note section lands in a PT_NOTE segment of the program headers, which
// is what is read here: neither the linker's section garbage collection nor strip takes it
// away, and the section headers are not needed. Both ELF classes and both byte orders are
// read; the notes of a segment are aligned to 4 bytes, or to 8 in a segment aligned to 8.
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

constexpr std::string_view kNoteOwner{"Zorvanel\0", 9};
constexpr std::uint32_t kNoteType = 1;
constexpr std::uint32_t kProgramHeaderNote = 4;       // PT_NOTE
constexpr std::uint64_t kNoteSegmentCap = 1 << 20;    // more than any program's notes
constexpr std::uint64_t kProgramHeaderCap = 1 << 16;  // entries read at most

// The file's bytes at an offset, in the file's byte order.
class ElfFile {
 public:
  explicit ElfFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<std::uint64_t>(in_.tellg());
    }
  }

  bool is_open() const { return static_cast<bool>(in_); }
  void set_big_endian(bool big) { big_ = big; }

  std::optional<std::string> bytes(std::uint64_t at, std::uint64_t n) {
    if (at > size_ || n > size_ - at) return std::nullopt;
    std::string out(n, '\0');
    in_.seekg(static_cast<std::streamoff>(at));
    if (!in_.read(out.data(), static_cast<std::streamsize>(n))) return std::nullopt;
    return out;
  }

  // An unsigned number of `width` bytes at `at` of `data`.
  std::uint64_t number(std::string_view data, std::size_t at, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const auto byte = static_cast<unsigned char>(data[at + (big_ ? i : width - 1 - i)]);
      v = (v << 8) | byte;
    }
    return v;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  bool big_ = false;
};

std::uint64_t align_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// The version note's text among the notes of one segment; nullopt when it has none.
std::optional<std::string> version_in_notes(const ElfFile& elf, std::string_view notes, std::uint64_t align) {
  std::uint64_t at = 0;
  while (notes.size() - at >= 12) {
    const std::uint64_t name_size = elf.number(notes, at, 4);
    const std::uint64_t desc_size = elf.number(notes, at + 4, 4);
    const std::uint64_t type = elf.number(notes, at + 8, 4);
    const std::uint64_t name_at = at + 12;
    const std::uint64_t desc_at = name_at + align_up(name_size, align);
    if (desc_at > notes.size() || desc_size > notes.size() - desc_at) return std::nullopt;
    if (type == kNoteType && notes.substr(name_at, name_size) == kNoteOwner) {
      std::string text(notes.substr(desc_at, desc_size));
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return text;
    }
    at = desc_at + align_up(desc_size, align);
  }
  return std::nullopt;
}

// Where the program headers are, from the file header.
struct ProgramHeaders {
  std::uint64_t offset = 0;
  std::uint64_t entry_size = 0;
  std::uint64_t count = 0;
  bool wide = false;  // ELFCLASS64
};

Result<ProgramHeaders> program_headers(ElfFile& elf) {
  auto ident = elf.bytes(0, 16);
  if (!ident || !ident->starts_with("\x7f"
                                    "ELF"))
    return fail("not an ELF file");
  const char cls = (*ident)[4], order = (*ident)[5];
  if ((cls != 1 && cls != 2) || (order != 1 && order != 2)) return fail("not an ELF file of a known class");
  elf.set_big_endian(order == 2);
  ProgramHeaders ph;
  ph.wide = cls == 2;
  auto header = elf.bytes(0, ph.wide ? 64 : 52);
  if (!header) return fail("ELF header cut short");
  ph.offset = ph.wide ? elf.number(*header, 0x20, 8) : elf.number(*header, 0x1c, 4);
  ph.entry_size = elf.number(*header, ph.wide ? 0x36 : 0x2a, 2);
  ph.count = elf.number(*header, ph.wide ? 0x38 : 0x2c, 2);
  if (ph.count > 0 && ph.entry_size < (ph.wide ? 56u : 32u)) return fail("ELF program headers of an unknown size");
  return ph;
}

}  // namespace

Result<std::string> executable_version(const std::filesystem::path& file) {
  errno = 0;
  ElfFile elf(file);
  if (!elf.is_open()) return fail(system_error_text(errno != 0 ? errno : EIO));
  const ProgramHeaders ph = TRY(program_headers(elf));
  for (std::uint64_t i = 0; i < ph.count && i < kProgramHeaderCap; ++i) {
    auto entry = elf.bytes(ph.offset + i * ph.entry_size, ph.entry_size);
    if (!entry) return fail("ELF program headers cut short");
    if (elf.number(*entry, 0, 4) != kProgramHeaderNote) continue;
    const std::uint64_t offset = ph.wide ? elf.number(*entry, 8, 8) : elf.number(*entry, 4, 4);
    const std::uint64_t size = ph.wide ? elf.number(*entry, 0x20, 8) : elf.number(*entry, 16, 4);
    const std::uint64_t align = (ph.wide ? elf.number(*entry, 0x30, 8) : elf.number(*entry, 28, 4)) == 8 ? 8 : 4;
    if (size > kNoteSegmentCap) continue;
    auto notes = elf.bytes(offset, size);
    if (!notes) return fail("ELF note segment cut short");
    if (auto version = version_in_notes(elf, *notes, align)) {
      if (version->empty()) return fail("empty version note");
      return std::move(*version);
    }
  }
  return fail("no version note");
}

}  // namespace zorvanel::platform
