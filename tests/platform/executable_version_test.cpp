/*
 * Builds ELF files byte by byte to check executable_version. It returns the description of a note
 * whose owner is "Zorvanel" with its NUL and whose type is 1, found in a PT_NOTE segment, and
 * otherwise returns a named failure. put, padded, note and elf_file produce both widths and both
 * byte orders. Each table case is written to one file, read back, and its version or failure text
 * compared. The second test reads real release builds and this test program itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "support/release_builds.hpp"
#include "support/temp_dir.hpp"
#include "support/update_feed.hpp"

namespace zorvanel::platform {
namespace {

// A number of `width` bytes in the given byte order.
std::string put(std::uint64_t v, int width, bool big) {
  std::string out(static_cast<std::size_t>(width), '\0');
  for (int i = 0; i < width; ++i) {
    // Byte i of v goes to position i, or to width-1-i in big-endian order, and bytes beyond
    // `width` are dropped. For example put(0x0102, 2, big) gives 01 02, and little-endian gives 02
    // 01.
    out[static_cast<std::size_t>(big ? width - 1 - i : i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
  return out;
}

std::string padded(std::string s, std::size_t align) {
  // Rounds the size up to a multiple of align: 6 bytes with align 4 become 8, and 9 become 12.
  s.resize((s.size() + align - 1) / align * align, '\0');
  return s;
}

struct ElfShape {
  bool wide = true;  // ELFCLASS64
  bool big = false;  // most significant byte first
  std::uint64_t note_align = 4;
};

// One note: its owner as stored (with its NUL), its type and its description.
std::string note(const ElfShape& e, std::string_view owner, std::uint32_t type, std::string_view desc) {
  // Three 4-byte fields (owner size, description size, type), then the owner and description, each
  // padded to the note alignment. The owner size counts its NUL, so "Zorvanel\0" has size 9 and
  // takes 12 bytes.
  return put(owner.size(), 4, e.big) + put(desc.size(), 4, e.big) + put(type, 4, e.big) +
         padded(std::string(owner), e.note_align) + padded(std::string(desc), e.note_align);
}

// An ELF file whose program headers hold a PT_LOAD and a PT_NOTE segment with `notes`.
// `note_size` stands in for the notes' size in the header when given.
std::string elf_file(const ElfShape& e, const std::string& notes, std::uint64_t note_size = UINT64_MAX) {
  const bool b = e.big;
  // The ELF header is 64 bytes (or 52) and each program header 56 (or 32). The notes start right
  // after the header and two entries: 64+112 = 176 when wide, 52+64 = 116 when narrow.
  const std::uint64_t header = e.wide ? 64 : 52, entry = e.wide ? 56 : 32, at = header + 2 * entry;
  std::string out = std::string(
                        "\x7f"
                        "ELF",
                        4) +
                    char(e.wide ? 2 : 1) + char(b ? 2 : 1) + '\1';
  out.resize(16, '\0');
  out += put(2, 2, b) + put(62, 2, b) + put(1, 4, b);
  if (e.wide) {
    // Entry point 0, program headers right after the header, no section headers and no flags. The
    // header size and the entry size follow.
    out += put(0, 8, b) + put(header, 8, b) + put(0, 8, b) + put(0, 4, b) + put(header, 2, b) + put(entry, 2, b);
  } else {
    out += put(0, 4, b) + put(header, 4, b) + put(0, 4, b) + put(0, 4, b) + put(header, 2, b) + put(entry, 2, b);
  }
  // Two program headers and no section headers.
  out += put(2, 2, b) + put(0, 2, b) + put(0, 2, b) + put(0, 2, b);
  // UINT64_MAX means no override, so the segment size is the notes' real size.
  const std::uint64_t size = note_size == UINT64_MAX ? notes.size() : note_size;
  // The first entry is PT_LOAD (type 1), covering the file from offset 0 up to the notes, aligned
  // to 4096. The second is PT_NOTE (type 4) at `at`. 64-bit entries keep the flags, 4, right after
  // the type, while 32-bit entries put them after the memory size, as the two ELF layouts order
  // them.
  for (const auto& [type, offset, length, align] :
       {std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>{1, 0, at, 4096},
        {4, at, size, e.note_align}}) {
    if (e.wide) {
      out += put(type, 4, b) + put(4, 4, b) + put(offset, 8, b) + put(offset, 8, b) + put(offset, 8, b) +
             put(length, 8, b) + put(length, 8, b) + put(align, 8, b);
    } else {
      out += put(type, 4, b) + put(offset, 4, b) + put(offset, 4, b) + put(offset, 4, b) + put(length, 4, b) +
             put(length, 4, b) + put(4, 4, b) + put(align, 4, b);
    }
  }
  return out + notes;
}

// The owner is stored with its terminating NUL, so the length 9 is given explicitly.
constexpr std::string_view kOwner{"Zorvanel\0", 9};
constexpr std::string_view kGnu{"GNU\0", 4};

TEST(ExecutableVersion, TheVersionNoteOfAnElfFile) {
  const ElfShape wide_little, narrow_big{false, true}, aligned_8{true, false, 8};
  const std::string version{"1.2.3\0", 6};
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;  // the version, or the failure's text
    bool found;
  };
  // A GNU build-id note comes first, so the reader must step over one note to reach the version.
  const std::string two_notes = note(wide_little, kGnu, 3, "build-id") + note(wide_little, kOwner, 1, version);
  // In "a description past its segment" the size 28 covers the 12-byte note fields, the 12-byte
  // owner and only 4 of the description's 8 padded bytes. The 64 in "notes past the end" claims
  // notes the file lacks. The 80 keeps the 64-byte header and only 16 bytes of program headers,
  // and the 40 cuts the header itself.
  const Case cases[] = {
      {"after another note", elf_file(wide_little, two_notes), "1.2.3", true},
      {"32-bit, most significant byte first", elf_file(narrow_big, note(narrow_big, kOwner, 1, version)), "1.2.3",
       true},
      {"in a segment aligned to 8",
       elf_file(aligned_8, note(aligned_8, kGnu, 5, "property") + note(aligned_8, kOwner, 1, version)), "1.2.3", true},
      {"another owner", elf_file(wide_little, note(wide_little, {"Zorvanex\0", 9}, 1, version)), "no version note",
       false},
      {"another type", elf_file(wide_little, note(wide_little, kOwner, 2, version)), "no version note", false},
      {"a description past its segment", elf_file(wide_little, note(wide_little, kOwner, 1, version), 12 + 12 + 4),
       "no version note", false},
      {"an empty description", elf_file(wide_little, note(wide_little, kOwner, 1, std::string(1, '\0'))),
       "empty version note", false},
      {"notes past the end of the file", elf_file(wide_little, "", 64), "ELF note segment cut short", false},
      {"program headers past the end of the file", elf_file(wide_little, "").substr(0, 80),
       "ELF program headers cut short", false},
      {"a header cut short", elf_file(wide_little, "").substr(0, 40), "ELF header cut short", false},
      {"another class",
       std::string("\x7f"
                   "ELF\x03\x01",
                   6) +
           std::string(60, '\0'),
       "not an ELF file of a known class", false},
      {"a script", "#!/bin/sh\necho 1.2.3\n", "not an ELF file", false},
      {"an empty file", "", "not an ELF file", false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = dir / "file";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    auto read = executable_version(file);
    ASSERT_EQ(read.ok(), c.found) << (read.ok() ? *read : read.error());
    EXPECT_EQ(read.ok() ? *read : read.error(), c.answer);
  }
  // A missing file reports the operating system's error text and code.
  EXPECT_EQ(executable_version(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(ExecutableVersion, TheBuildsStampWithTheirVersion) {
  // Linked and stripped as a release is: the note is still there.
  auto newer = executable_version(test::release_build_path(test::ReleaseBuild::Newer));
  ASSERT_TRUE(newer.ok()) << newer.error();
  EXPECT_EQ(*newer, test::release_builds::kNewerVersion);
  // A build without the stamp fails the same way as the test program does.
  EXPECT_EQ(executable_version(test::release_build_path(test::ReleaseBuild::Unversioned)).error(), "no version note");
  // A program without the stamp: this test.
  EXPECT_EQ(executable_version(*executable_path()).error(), "no version note");
}

}  // namespace
}  // namespace zorvanel::platform
