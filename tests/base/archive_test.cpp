#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/archive.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "platform/lock_file.hpp"
#include "support/small_disk.hpp"
#include "support/windows_skips.hpp"
#include "support/temp_dir.hpp"
#include "support/tar_builder.hpp"

namespace zorvanel::archive {
namespace {

namespace stdfs = std::filesystem;
using test::TarEntry;
using test::TarFilter;

// Every path below `root`, relative, with "/" separators; links are not followed.
std::set<std::string> tree(const stdfs::path& root) {
  std::set<std::string> names;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    names.insert(it->path().lexically_relative(root).generic_string());
  }
  return names;
}

std::string content(const stdfs::path& p) {
  auto r = fs::read_text_file(p);
  return r ? *r : "<" + r.error() + ">";
}

std::int64_t mtime_of(const stdfs::path& p) {
  std::error_code ec;
  const auto when = stdfs::last_write_time(p, ec);
  EXPECT_FALSE(ec) << p;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when).time_since_epoch())
      .count();
}

#ifndef _WIN32
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
#endif

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

fs::Bytes gzip(const fs::Bytes& raw) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  fs::Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 32);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A gzip-compressed tar of one file `name` whose header declares `declared` bytes (in
// base 256, as GNU tar writes sizes too large for its octal field) and that ends after
// the bytes of `data`.
fs::Bytes cut_off_file(const std::string& name, const std::string& data, std::uint64_t declared) {
  // A plain ustar header first (no pax header before it, as the Windows build's writer adds).
  fs::Bytes tar;
  ::archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  archive_write_open2(a, &tar, nullptr, test::append_to_bytes, nullptr, nullptr);
  ::archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  constexpr std::size_t kSize = 124, kSizeLength = 12, kSum = 148, kSumLength = 8, kBlock = 512;
  tar[kSize] = 0x80;
  for (std::size_t i = kSizeLength - 1; i > 0; --i, declared >>= 8) tar[kSize + i] = declared & 0xFF;
  std::fill(tar.begin() + kSum, tar.begin() + kSum + kSumLength, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += tar[i];
  std::snprintf(reinterpret_cast<char*>(tar.data() + kSum), kSumLength, "%06o", sum);
  tar.resize(kBlock + data.size());
  return gzip(tar);
}

#ifndef _WIN32
// Runs `extract` with the process's file size limit at `limit` bytes: writing past it fails
// (with EFBIG: SIGXFSZ is ignored meanwhile).
template <class F>
auto under_file_size_limit(std::uint64_t limit, F extract) {
  rlimit before{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lower = before;
  lower.rlim_cur = static_cast<rlim_t>(limit);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  auto done = extract();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  return done;
}
#endif

// Where the process's open descriptors can be counted (Linux), their number. (Under Wine
// the path would name the host's listing of Wine's own descriptors.)
std::optional<std::size_t> open_descriptors() {
#ifdef _WIN32
  return std::nullopt;
#else
  std::error_code ec;
  std::size_t n = 0;
  for (stdfs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  if (ec) return std::nullopt;
  return n;
#endif
}

class Extraction : public ::testing::Test {
 protected:
  test::TempDir dir{"zorvanel-archive"};
  stdfs::path dest = dir / "dest";
  stdfs::path outside = dir / "outside";

  void SetUp() override {
    stdfs::create_directories(dest);
    stdfs::create_directories(outside);
    ASSERT_TRUE(fs::write_file_atomic(outside / "victim", std::string_view("untouched")));
  }
};

TEST_F(Extraction, HostileEntriesNeverLeaveTheDestination) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  // A link the user (or an earlier run) left in the destination, pointing out.
  stdfs::create_directory_symlink(outside, dest / "planted");
  const std::string out = outside.string();
  auto tar = test::make_tar({
      TarEntry::dir("./"),
      TarEntry::file("../x", "climb"),
      TarEntry::file("a/../../x", "climb"),
      TarEntry::file("ok/../x", "dotdot inside"),
      TarEntry::file("/abs/file", "root dropped"),
      TarEntry::file("C:/drive/file", "drive dropped"),
      TarEntry::file("C:\\win\\file", "drive and backslashes"),
      TarEntry::file("\\back\\file", "backslash root"),
      TarEntry::file("sub/c:stream", "colon"),
      TarEntry::file("sub\\..\\..\\x", "backslash climb"),
      TarEntry::symlink("out", out),
      TarEntry::file("out/evil", "lands inside"),
      TarEntry::symlink("up", "../../.."),
      TarEntry::symlink("deep/up", "../../outside/victim"),
      TarEntry::symlink("rel", "abs/file"),
      TarEntry::symlink("reldir", "abs"),
      TarEntry::file("reldir/through", "through an inside link"),
      TarEntry::file("planted/evil", "through a planted link"),
      TarEntry::hardlink("hard_abs", (outside / "victim").string()),
      TarEntry::hardlink("hard_up", "../outside/victim"),
      TarEntry::hardlink("hard_via_link", "planted/victim"),
      TarEntry::hardlink("hard_missing", "nothing/here"),
      TarEntry::hardlink("hard_ok", "abs/file"),
      TarEntry::special("fifo", TarEntry::Fifo),
      TarEntry::special("tty", TarEntry::CharDevice),
  });
  auto done = extract_memory(tar, dest);
  ASSERT_TRUE(done) << done.error().text;

  EXPECT_EQ(tree(outside), std::set<std::string>{"victim"});
  EXPECT_EQ(content(outside / "victim"), "untouched");
  EXPECT_EQ(tree(dest), (std::set<std::string>{"abs", "abs/file", "drive", "drive/file", "win", "win/file", "back",
                                               "back/file", "out", "out/evil", "rel", "reldir", "hard_ok", "planted"}));
  EXPECT_EQ(content(dest / "abs" / "file"), "root dropped");
  EXPECT_EQ(content(dest / "win" / "file"), "drive and backslashes");
  EXPECT_EQ(content(dest / "out" / "evil"), "lands inside");
  EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(dest / "out")));
  EXPECT_EQ(stdfs::read_symlink(dest / "rel"), "abs/file");
  EXPECT_TRUE(stdfs::equivalent(dest / "hard_ok", dest / "abs" / "file"));
  EXPECT_EQ(done->extracted, 9u);  // "./", the four files with roots dropped, out/evil, rel, reldir, hard_ok
  EXPECT_EQ(done->skipped, 16u);
}

// Every symbolic link below `root`, resolved as a reader would, lands inside `root`.
void expect_links_stay_inside(const stdfs::path& root) {
  const stdfs::path inside = stdfs::canonical(root);
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    std::error_code ec;
    const stdfs::path resolved = stdfs::weakly_canonical(it->path(), ec);
    const std::string rel = resolved.lexically_relative(inside).generic_string();
    EXPECT_TRUE(!ec && !rel.empty() && !rel.starts_with("..")) << it->path() << " -> " << resolved;
  }
}

TEST_F(Extraction, ChainedLinksCannotLeadOut) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  // "t" climbs out through "s" -> ".": game/t/s/s/.. is the folder above game.
  auto tar = test::make_tar({
      TarEntry::symlink("s", "."),
      TarEntry::symlink("t", "s/s/../outside"),
      TarEntry::file("t/victim", "through the chain"),
      TarEntry::symlink("u", "s/file"),
      TarEntry::hardlink("h", "s/s/file"),
      TarEntry::file("file", "inside"),
      // A climb that only a later link would turn outwards.
      TarEntry::symlink("d/later", "q/../../outside"),
      TarEntry::symlink("d/q", "."),
  });
  auto done = extract_memory(tar, dest);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(tree(outside), std::set<std::string>{"victim"});
  EXPECT_EQ(content(outside / "victim"), "untouched");
  EXPECT_EQ(stdfs::read_symlink(dest / "s"), ".");
  EXPECT_EQ(stdfs::read_symlink(dest / "d" / "q"), ".");
  // With the link refused, "t" is an ordinary folder.
  EXPECT_EQ(tree(dest), (std::set<std::string>{"s", "t", "t/victim", "file", "d", "d/q"}));
  EXPECT_FALSE(stdfs::is_symlink(dest / "t"));
  expect_links_stay_inside(dest);
  EXPECT_EQ(done->extracted, 4u);  // s, t/victim, file, d/q
  EXPECT_EQ(done->skipped, 4u);
}

TEST_F(Extraction, SymbolicLinkTargets) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  struct Case {
    const char* target;
    bool kept;
  };
  const Case cases[] = {
      {"sub/file", true},
      {"./sub//file", true},
      {"sub", true},
      {".", true},
      {"missing/yet", true},  // dangling, but below the folder whatever is made later
      {"", false},
      {"..", false},
      {"../outside/victim", false},
      {"sub/../file", false},
      {"sub/..", false},
      {"sub/a..b", false},  // ".." anywhere
      {"/etc", false},
      {"\\server\\share", false},
      {"\\x", false},
      {"C:/x", false},
      {"C:x", false},
      {"sub/c:stream", false},
      {"planted/victim", false},  // through the user's link
      {"inner/file", false},      // through a link the archive made
      {"inner", false},           // onto a link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("target \"") + c.target + "\"");
    stdfs::remove_all(dest);
    stdfs::create_directories(dest);
    stdfs::create_directory_symlink(outside, dest / "planted");
    auto done = extract_memory(test::make_tar({
                                   TarEntry::file("sub/file", "inside"),
                                   TarEntry::symlink("inner", "sub"),
                                   TarEntry::symlink("link", c.target),
                               }),
                               dest);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(stdfs::is_symlink(dest / "link"), c.kept);
    if (c.kept) EXPECT_EQ(stdfs::read_symlink(dest / "link"), c.target);
    EXPECT_EQ(done->skipped, c.kept ? 0u : 1u);
    stdfs::remove(dest / "planted");
    expect_links_stay_inside(dest);
  }
  EXPECT_EQ(tree(outside), std::set<std::string>{"victim"});
}

TEST_F(Extraction, HardLinkTargets) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  struct Case {
    const char* target;
    bool kept;
  };
  const Case cases[] = {
      {"sub/file", true},
      {"./sub/./file", true},
      {"/sub/file", false},
      {"\\sub\\file", false},
      {"C:sub/file", false},
      {"../outside/victim", false},
      {"sub/../sub/file", false},
      {"inner/file", false},      // through a link the archive made
      {"planted/victim", false},  // through the user's link
      {"flink", false},           // a link to a file, not the file
      {"sub", false},             // a folder
      {"sub/missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("target \"") + c.target + "\"");
    stdfs::remove_all(dest);
    stdfs::create_directories(dest);
    stdfs::create_directory_symlink(outside, dest / "planted");
    auto done = extract_memory(test::make_tar({
                                   TarEntry::file("sub/file", "inside"),
                                   TarEntry::symlink("inner", "sub"),
                                   TarEntry::symlink("flink", "sub/file"),
                                   TarEntry::hardlink("dir/hard", c.target),
                               }),
                               dest);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(stdfs::exists(stdfs::symlink_status(dest / "dir" / "hard")), c.kept);
    if (c.kept) EXPECT_TRUE(stdfs::equivalent(dest / "dir" / "hard", dest / "sub" / "file"));
    EXPECT_EQ(done->skipped, c.kept ? 0u : 1u);
  }
  EXPECT_EQ(tree(outside), std::set<std::string>{"victim"});
  EXPECT_EQ(content(outside / "victim"), "untouched");
  EXPECT_EQ(stdfs::hard_link_count(outside / "victim"), 1u);
}

// A hard link that carries data of its own becomes a file of that data: linked, the data
// would go into the target in place, and a failed write would leave it neither old nor new.
TEST_F(Extraction, AHardLinkCarryingDataBecomesAFileOfItsOwn) {
  auto done = extract_memory(
      test::make_tar_with_hard_link_data("lib/a.jar", "the older library", "lib/b.jar", "data of the link"), dest);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->extracted, 2u);
  EXPECT_EQ(content(dest / "lib" / "a.jar"), "the older library");
  EXPECT_EQ(content(dest / "lib" / "b.jar"), "data of the link");
  EXPECT_EQ(stdfs::hard_link_count(dest / "lib" / "a.jar"), 1u);
  EXPECT_EQ(tree(dest), (std::set<std::string>{"lib", "lib/a.jar", "lib/b.jar"}));
}

TEST_F(Extraction, KeepsTimesAndMakesPermissionsSane) {
  auto tar = test::make_tar({
      TarEntry::dir("bin", 0555, 1'400'000'000),
      TarEntry::file("bin/java", "#!", 04755, 1'500'000'000),
      TarEntry::file("locked", "x", 0000),
  });
  auto done = extract_memory(tar, dest);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(mtime_of(dest / "bin" / "java"), 1'500'000'000);
  EXPECT_EQ(mtime_of(dest / "bin"), 1'400'000'000);
#ifndef _WIN32  // (Windows keeps no mode bits)
  const mode_t java = mode_of(dest / "bin" / "java");
  EXPECT_EQ(java & 07000, 0u);
  EXPECT_EQ(java & 0700, 0700u);
  EXPECT_EQ(mode_of(dest / "bin") & 0700, 0700u);
  EXPECT_EQ(mode_of(dest / "locked") & 0600, 0600u);
#endif
}

TEST_F(Extraction, ReplacesExistingFilesAndKeepsOthers) {
  ASSERT_TRUE(fs::write_file_atomic(dest / "old.txt", std::string_view("mine")));
  ASSERT_TRUE(fs::write_file_atomic(dest / "config.toml", std::string_view("stale")));
  auto done = extract_memory(test::make_tar({TarEntry::file("config.toml", "fresh")}, TarFilter::Gzip), dest);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(content(dest / "config.toml"), "fresh");
  EXPECT_EQ(content(dest / "old.txt"), "mine");
  EXPECT_EQ(tree(dest), (std::set<std::string>{"config.toml", "old.txt"}));
}

TEST_F(Extraction, CompressionDetectedOrNamedFromFileAndMemory) {
  struct Case {
    TarFilter filter;
    Compression named;
    bool ok;
  };
  const Case cases[] = {
      {TarFilter::Xz, Compression::Detect, true}, {TarFilter::Gzip, Compression::Detect, true},
      {TarFilter::Xz, Compression::Xz, true},     {TarFilter::Gzip, Compression::Gzip, true},
      {TarFilter::Gzip, Compression::Xz, false},  {TarFilter::None, Compression::Detect, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.filter) * 10 + static_cast<int>(c.named));
    auto tar = test::make_tar({TarEntry::file("mods/a.jar", "jar")}, c.filter);
    ASSERT_TRUE(fs::write_file_atomic(dir / "a.tar", fs::ByteView(tar)));
    for (bool from_file : {false, true}) {
      stdfs::remove_all(dest);
      auto done = from_file ? extract_file(dir / "a.tar", dest, c.named) : extract_memory(tar, dest, c.named);
      ASSERT_EQ(done.ok(), c.ok) << (done ? "" : done.error().text);
      if (c.ok) {
        EXPECT_EQ(content(dest / "mods" / "a.jar"), "jar");
      } else {
        EXPECT_FALSE(done.error().text.empty());
        EXPECT_FALSE(stdfs::exists(dest / "mods"));
      }
    }
  }
}

TEST_F(Extraction, BrokenInputFailsCleanly) {
  auto tar = test::make_tar({TarEntry::file("big.bin", random_bytes(300'000)), TarEntry::file("after", "x")});
  fs::Bytes truncated(tar.begin(), tar.begin() + static_cast<std::ptrdiff_t>(tar.size() / 2));
  ASSERT_TRUE(fs::write_file_atomic(dest / "big.bin", std::string_view("previous")));
  auto done = extract_memory(truncated, dest);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().phase, ErrorPhase::Read);
  EXPECT_FALSE(done.error().text.empty());
  // The file cut off part-way leaves its predecessor and no temporary file.
  EXPECT_EQ(tree(dest), std::set<std::string>{"big.bin"});
  EXPECT_EQ(content(dest / "big.bin"), "previous");

  fs::Bytes garbage = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  auto broken = extract_memory(garbage, dest);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().phase, ErrorPhase::Read);

  auto html = extract_memory(fs::ByteView(reinterpret_cast<const std::uint8_t*>("<!DOCTYPE html>"), 15), dest);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().phase, ErrorPhase::Open);
  EXPECT_EQ(html.error().text, "not an xz or gzip archive");

  auto missing = extract_file(dir / "missing.tar.xz", dest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().phase, ErrorPhase::Open);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  // A destination under a regular file.
  auto blocked = extract_memory(test::make_tar({TarEntry::file("a", "x")}), outside / "victim" / "d");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().phase, ErrorPhase::Write);
  EXPECT_EQ(blocked.error().text, "Not a directory (os error 20)");
  // A folder where an entry's file should go: the failure names the file.
  stdfs::create_directories(dest / "taken" / "x");
  auto taken = extract_memory(test::make_tar({TarEntry::file("first", "1"), TarEntry::file("taken", "x")}), dest);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().phase, ErrorPhase::Write);
  const std::string taken_file = path_to_text(stdfs::canonical(dest) / "taken");
  EXPECT_TRUE(taken.error().text.starts_with(taken_file + ": ")) << taken.error().text;
  EXPECT_EQ(taken.error().stats.extracted, 1u);
  EXPECT_EQ(content(dest / "first"), "1");
}

// A full disk: libarchive reports the failed write of a file's data as a mere warning and
// then pads the file to its full length with zeros. The extraction must fail on it, name the
// file, and keep the file it would have replaced, whichever input it reads.
TEST(ExtractionOnAFullDisk, AFileThatDoesNotFitFailsAndKeepsTheOldOne) {
  test::SmallDisk disk(2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  test::TempDir elsewhere{"zorvanel-archive-input"};
  const auto tar =
      test::make_tar({TarEntry::file("lib/small", "fits"), TarEntry::file("lib/modules", random_bytes(3 * 1024 * 1024)),
                      TarEntry::file("lib/after", "never reached")},
                     TarFilter::Gzip);
  ASSERT_TRUE(fs::write_file_atomic(elsewhere / "jre.tar.gz", fs::ByteView(tar)));
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "from a file" : "from memory");
    const stdfs::path dest = disk / (from_file ? "from-file" : "from-memory");
    stdfs::create_directories(dest / "lib");
    ASSERT_TRUE(fs::write_file_atomic(dest / "lib" / "modules", std::string_view("the good older file")));

    auto done = from_file ? extract_file(elsewhere / "jre.tar.gz", dest) : extract_memory(tar, dest);

    ASSERT_FALSE(done) << "extracted " << done->extracted;
    EXPECT_EQ(done.error().phase, ErrorPhase::Write);
    const std::string file = path_to_text(stdfs::canonical(dest) / "lib" / "modules");
    EXPECT_TRUE(done.error().text.starts_with(file + ": ")) << done.error().text;
    EXPECT_NE(done.error().text.find("No space left on device"), std::string::npos) << done.error().text;
    EXPECT_EQ(done.error().stats.extracted, 1u);
    EXPECT_EQ(content(dest / "lib" / "modules"), "the good older file");
    EXPECT_EQ(tree(dest), (std::set<std::string>{"lib", "lib/small", "lib/modules"}));
    stdfs::remove_all(dest);
  }
}

// A file that cannot be made as long as its entry declares (larger than the file system
// allows any file to be, or than the process may write) fails the extraction, and its
// file is closed before it is removed: no descriptor stays open, and nothing stays behind
// (on Windows a file left open could not be removed).
TEST_F(Extraction, AFileThatCannotBeMadeItsSizeIsClosedAndRemoved) {
  struct Case {
    const char* what;
    fs::Bytes archive;
    std::uint64_t file_size_limit;  // 0: none
  };
  std::vector<Case> cases = {
      {"declared as 1 PiB, cut off after its first bytes", cut_off_file("big.bin", "abc", 1ull << 50), 0},
  };
#ifndef _WIN32
  cases.push_back({"larger than the process may write",
                   test::make_tar({TarEntry::file("big.bin", random_bytes(300'000))}), 100'000});
#endif
  ASSERT_TRUE(fs::write_file_atomic(dest / "big.bin", std::string_view("previous")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::size_t> descriptors = open_descriptors();
    Result<ExtractStats, Error> done = [&] {
#ifndef _WIN32
      if (c.file_size_limit != 0)
        return under_file_size_limit(c.file_size_limit, [&] { return extract_memory(c.archive, dest); });
#endif
      return extract_memory(c.archive, dest);
    }();
    ASSERT_FALSE(done);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(tree(dest), std::set<std::string>{"big.bin"});
    EXPECT_EQ(content(dest / "big.bin"), "previous");
  }
}

// An unpack killed part-way leaves the temporary file of the entry it was writing; the
// next unpack into that folder removes it, and nothing else that only looks alike.
TEST_F(Extraction, TheNextUnpackRemovesTheTemporaryFilesOfOneCutShort) {
  const auto tar = test::make_tar({TarEntry::file("jre/lib/modules", random_bytes(400'000))});
  std::set<std::string> seen;  // what lay beside the final file while it was written
  Progress look = [&](std::uint64_t, std::uint64_t) {
    std::error_code ec;
    for (stdfs::directory_iterator it(dest / "jre" / "lib", ec), end; !ec && it != end; it.increment(ec)) {
      seen.insert(path_to_text(it->path().filename()));
    }
  };
  ASSERT_TRUE(extract_memory(tar, dest, Compression::Detect, look));
  seen.erase("modules");
  ASSERT_EQ(seen.size(), 1u);
  const std::string temporary = *seen.begin();
  EXPECT_EQ(tree(dest), (std::set<std::string>{"jre", "jre/lib", "jre/lib/modules"}));

  // As a kill -9 would have left it, and one deeper down from another run, whose lock
  // file stayed behind with nobody holding it (as on Linux).
  ASSERT_TRUE(fs::write_file_atomic(dest / "jre" / "lib" / path_from_text(temporary), std::string_view("half")));
  stdfs::create_directories(dest / "deep" / "er");
  ASSERT_TRUE(fs::write_file_atomic(dest / "deep" / "er" / "x.jar.unpack-00112233445566ff", std::string_view("h")));
  ASSERT_TRUE(fs::write_file_atomic(dest / "deep" / ".unpack-00112233445566ff.lock", std::string_view()));
  const std::vector<std::string> look_alikes = {
      "notes.unpack-0123456789abcde",    // 15 digits
      "notes.unpack-0123456789abcdef0",  // 17 digits
      "notes.unpack-0123456789ABCDEF",   // not the writer's digits
      ".unpack-0123456789abcdef",        // no file before it
      "options.txt.tmp-0123456789ab-0",  // another writer's temporary name
      ".unpack-0123456789abcde.lock",    // a lock file of 15 digits
      "x.unpack-0123456789abcdef.lock",  // a file before the lock file's name
  };
  for (const std::string& name : look_alikes) {
    ASSERT_TRUE(fs::write_file_atomic(dest / path_from_text(name), std::string_view("mine")));
  }

  ASSERT_TRUE(extract_memory(test::make_tar({TarEntry::file("other.txt", "x")}), dest));

  std::set<std::string> expected = {"jre", "jre/lib", "jre/lib/modules", "deep", "deep/er", "other.txt"};
  expected.insert(look_alikes.begin(), look_alikes.end());
  EXPECT_EQ(tree(dest), expected);
}

// An extraction still at work owns its temporary files wherever its lock file is: in the
// file's folder or any folder above, also above the destination of the extraction that
// looks for leftovers. They stay until it lets go; then they are leftovers like any other.
TEST_F(Extraction, TheTemporaryFilesOfAnExtractionAtWorkStay) {
  const std::string token = "aaaaaaaaaaaaaaaa";
  auto created = platform::HeldLockFile::create(dir / path_from_text(".unpack-" + token + ".lock"));
  ASSERT_TRUE(created.ok()) << created.error();
  std::optional<platform::HeldLockFile> lock(std::move(*created));
  stdfs::create_directories(dest / "mods");
  const std::string writing = "mods/a.jar.unpack-" + token;
  ASSERT_TRUE(fs::write_file_atomic(dest / path_from_text(writing), std::string_view("being written")));
  const auto small = test::make_tar({TarEntry::file("other.txt", "x")});

  ASSERT_TRUE(extract_memory(small, dest));
  EXPECT_EQ(tree(dest), (std::set<std::string>{"mods", writing, "other.txt"}));
  ASSERT_TRUE(extract_memory(small, dest / "mods"));
  EXPECT_EQ(tree(dest), (std::set<std::string>{"mods", writing, "mods/other.txt", "other.txt"}));

  lock.reset();
  ASSERT_TRUE(extract_memory(small, dest));
  EXPECT_EQ(tree(dest), (std::set<std::string>{"mods", "mods/other.txt", "other.txt"}));
}

// Two extractions into one folder at once (two Plays, or two launchers on one data folder)
// both succeed, whichever of them owns the folder the other one works in: the one that
// starts second leaves the files the first is writing alone.
TEST_F(Extraction, TwoExtractionsIntoOneFolderAtOnceBothSucceed) {
  const struct {
    const char* first_into;  // below dest
    const char* second_into;
  } cases[] = {{"", ""}, {"jre", ""}, {"", "jre"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("first into '") + c.first_into + "', second into '" + c.second_into + "'");
    // The entries' names as seen from the folder an extraction goes into.
    const auto from = [](std::string_view into, std::string name) {
      return into.empty() ? name : name.substr(into.size() + 1);
    };
    const auto first = test::make_tar({TarEntry::file(from(c.first_into, "jre/lib/modules"), random_bytes(400'000)),
                                       TarEntry::file(from(c.first_into, "jre/release"), "21")});
    const auto second = test::make_tar({TarEntry::file(from(c.second_into, "jre/lib/other"), "x"),
                                        TarEntry::file(from(c.second_into, "jre/mods/a.jar"), "jar")});
    stdfs::remove_all(dest);
    std::optional<Result<ExtractStats, Error>> second_done;
    // Once the first one writes its big file, the second one runs to its end.
    Progress midway = [&](std::uint64_t, std::uint64_t) {
      std::error_code ec;
      for (stdfs::directory_iterator it(dest / "jre" / "lib", ec), end; !second_done && !ec && it != end;
           it.increment(ec)) {
        if (path_to_text(it->path().filename()).starts_with("modules.unpack-")) {
          second_done = extract_memory(second, dest / c.second_into);
        }
      }
    };
    auto first_done = extract_memory(first, dest / c.first_into, Compression::Detect, midway);
    ASSERT_TRUE(second_done.has_value()) << "the second did not run while the first wrote";
    EXPECT_TRUE(*second_done) << second_done->error().text;
    ASSERT_TRUE(first_done) << first_done.error().text;
    EXPECT_EQ(tree(dest), (std::set<std::string>{"jre", "jre/lib", "jre/lib/modules", "jre/lib/other", "jre/release",
                                                 "jre/mods", "jre/mods/a.jar"}));
  }
}

#ifndef _WIN32
// An extraction in a forked process that stops once it writes its file, until told to go
// on ('g') or to be killed ('k').
class ForkedExtraction {
 public:
  ForkedExtraction(const fs::Bytes& archive, const stdfs::path& dest) {
    EXPECT_EQ(::pipe(to_child_), 0);
    EXPECT_EQ(::pipe(from_child_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      bool told = false;
      Progress stop = [&](std::uint64_t, std::uint64_t) {
        std::error_code ec;
        for (stdfs::recursive_directory_iterator it(dest, ec), end; !told && !ec && it != end; it.increment(ec)) {
          if (path_to_text(it->path().filename()).find(".unpack-") == std::string::npos) continue;
          told = true;
          char order = 0;
          if (::write(from_child_[1], "w", 1) != 1 || ::read(to_child_[0], &order, 1) != 1 || order == 'k') {
            ::kill(::getpid(), SIGKILL);
          }
        }
      };
      ::_exit(extract_memory(archive, dest, Compression::Detect, stop) ? 0 : 1);
    }
    char said = 0;
    EXPECT_EQ(::read(from_child_[0], &said, 1), 1);  // it writes its file
  }
  ~ForkedExtraction() {
    for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) ::close(fd);
  }
  // The child's end: its exit code, or -1 when killed.
  int tell(char order) {
    EXPECT_EQ(::write(to_child_[1], &order, 1), 1);
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
  pid_t pid_ = -1;
};
#endif

// Between two processes on one data folder: the files of an extraction at work in another
// process stay while an extraction here sweeps the folder, and that extraction ends well;
// those of one killed part-way, with the lock file it left, are swept by the next one.
TEST_F(Extraction, AnotherProcessAtWorkIsLeftAloneAndOneKilledIsSwept) {
  ZL_SKIP_ON_WINDOWS("forks a process that extracts (the Windows lock files are tried within one process)");
#ifndef _WIN32
  const auto big = test::make_tar({TarEntry::file("jre/lib/modules", random_bytes(400'000))});
  const auto small = test::make_tar({TarEntry::file("other.txt", "x")});
  const auto temporaries = [&] {
    std::set<std::string> found;
    for (const std::string& name : tree(dest)) {
      if (name.find(".unpack-") != std::string::npos) found.insert(name);
    }
    return found;
  };
  {
    ForkedExtraction other(big, dest);
    ASSERT_EQ(temporaries().size(), 2u);  // its file and its lock file
    const std::set<std::string> at_work = temporaries();
    ASSERT_TRUE(extract_memory(small, dest));
    EXPECT_EQ(temporaries(), at_work);
    EXPECT_EQ(other.tell('g'), 0);
    EXPECT_EQ(tree(dest), (std::set<std::string>{"jre", "jre/lib", "jre/lib/modules", "other.txt"}));
  }
  stdfs::remove_all(dest);
  {
    ForkedExtraction killed(big, dest);
    EXPECT_EQ(killed.tell('k'), -1);
    EXPECT_EQ(temporaries().size(), 2u);
    ASSERT_TRUE(extract_memory(small, dest));
    EXPECT_EQ(tree(dest), (std::set<std::string>{"jre", "jre/lib", "other.txt"}));
  }
#endif
}

TEST_F(Extraction, ReportsProgressOfTheCompressedInput) {
  auto tar = test::make_tar({TarEntry::file("big.bin", random_bytes(400'000))});
  ASSERT_TRUE(fs::write_file_atomic(dir / "big.tar.xz", fs::ByteView(tar)));
  for (bool from_file : {false, true}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    Progress progress = [&](std::uint64_t read, std::uint64_t total) { calls.emplace_back(read, total); };
    auto done = from_file ? extract_file(dir / "big.tar.xz", dest, Compression::Detect, progress)
                          : extract_memory(tar, dest, Compression::Detect, progress);
    ASSERT_TRUE(done) << done.error().text;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    EXPECT_EQ(calls.back().first, tar.size());
    for (const auto& call : calls) EXPECT_EQ(call.second, tar.size());
  }
  // A throwing callback changes nothing.
  auto done = extract_memory(tar, dest, Compression::Xz, [](std::uint64_t, std::uint64_t) { throw 1; });
  EXPECT_TRUE(done);
}

// ---- Packing -------------------------------------------------------------------------

fs::Bytes gunzip(const fs::Bytes& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + 15);
  fs::Bytes out(1 << 20);
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  EXPECT_EQ(z.avail_in, 0u);  // one member, nothing after it
  inflateEnd(&z);
  return out;
}

struct Listed {
  std::string name;
  mode_t mode;
  la_int64_t size;
  std::time_t mtime;
  la_int64_t uid, gid;
};

std::vector<Listed> list_tar(const fs::Bytes& tar) {
  std::vector<Listed> out;
  ::archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, tar.data(), tar.size()), ARCHIVE_OK);
  ::archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    out.push_back({archive_entry_pathname(e), archive_entry_mode(e), archive_entry_size(e), archive_entry_mtime(e),
                   archive_entry_uid(e), archive_entry_gid(e)});
  }
  archive_read_free(a);
  return out;
}

void set_mtime(const stdfs::path& p, std::int64_t seconds) {
  stdfs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

TEST(PackDirTarGz, WritesTheBookmarkArchiveFormatAndRoundTrips) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  test::TempDir dir;
  const stdfs::path world = dir / "world";
  stdfs::create_directories(world / "sub");
  ASSERT_TRUE(fs::write_file_atomic(world / "bookmarks.ini", std::string_view("a=1\n")));
  ASSERT_TRUE(fs::write_file_atomic(world / "sub" / "deep.json", std::string_view("{}")));
  ASSERT_TRUE(fs::write_file_atomic(world / "empty", std::string_view("")));
  ASSERT_TRUE(fs::write_file_atomic(dir / "linked.txt", std::string_view("followed")));
  stdfs::create_symlink(dir / "linked.txt", world / "link.txt");
  stdfs::permissions(world / "empty", stdfs::perms::owner_read | stdfs::perms::group_read);
  set_mtime(world / "bookmarks.ini", 1'700'000'000);
  set_mtime(world / "sub", 1'690'000'000);

  auto gz = pack_dir_tar_gz(world);
  ASSERT_TRUE(gz) << gz.error();
  ASSERT_GE(gz->size(), 10u);
  // gzip header: magic, deflate, no flags (no name or comment), time 0, OS 255.
  EXPECT_EQ((*gz)[0], 0x1F);
  EXPECT_EQ((*gz)[1], 0x8B);
  EXPECT_EQ((*gz)[2], 8);
  EXPECT_EQ((*gz)[3], 0);
  EXPECT_EQ((*gz)[4] | (*gz)[5] | (*gz)[6] | (*gz)[7], 0);
  EXPECT_EQ((*gz)[9], 255);

  fs::Bytes tar = gunzip(*gz);
  auto entries = list_tar(tar);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().name, "./");
  std::set<std::string> names;
  std::size_t expected_size = 1024;  // the two zero blocks, nothing after them
  for (const Listed& e : entries) {
    names.insert(e.name);
    EXPECT_EQ(e.uid, 0);
    EXPECT_EQ(e.gid, 0);
    expected_size += 512 + static_cast<std::size_t>((e.size + 511) / 512 * 512);
    if (e.name == "./" || e.name == "sub/") {
      EXPECT_EQ(e.mode, static_cast<mode_t>(S_IFDIR | 0755)) << e.name;
    } else if (e.name == "empty") {
      EXPECT_EQ(e.mode, static_cast<mode_t>(S_IFREG | 0444));
    } else {
      EXPECT_EQ(e.mode, static_cast<mode_t>(S_IFREG | 0644)) << e.name;
    }
    if (e.name == "bookmarks.ini") {
      EXPECT_EQ(e.mtime, 1'700'000'000);
    } else if (e.name == "sub/") {
      EXPECT_EQ(e.mtime, 1'690'000'000);
    } else if (e.name == "link.txt") {
      EXPECT_EQ(e.size, 8);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"./", "bookmarks.ini", "sub/", "sub/deep.json", "empty", "link.txt"}));
  EXPECT_EQ(tar.size(), expected_size);
  EXPECT_TRUE(std::all_of(tar.end() - 1024, tar.end(), [](std::uint8_t b) { return b == 0; }));

  const stdfs::path back = dir / "back";
  auto done = extract_memory(*gz, back, Compression::Gzip);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->extracted, entries.size());
  EXPECT_EQ(done->skipped, 0u);
  EXPECT_EQ(content(back / "bookmarks.ini"), "a=1\n");
  EXPECT_EQ(content(back / "sub" / "deep.json"), "{}");
  EXPECT_EQ(content(back / "link.txt"), "followed");
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(back / "link.txt")));
  EXPECT_EQ(mtime_of(back / "bookmarks.ini"), 1'700'000'000);
}

TEST(PackDirTarGz, FailsWithTheSystemsError) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  test::TempDir dir;
  auto missing = pack_dir_tar_gz(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  stdfs::create_directories(dir / "w");
  stdfs::create_symlink(dir / "gone", dir / "w" / "dangling");
  auto dangling = pack_dir_tar_gz(dir / "w");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zorvanel::archive
