// Fuzz target for archive extraction (the mod bundle, the Java runtime, the loader bundle,
// the pulled bookmark archive). An input that starts like an xz or gzip stream is
// extracted as it is; any other input is taken as a plain tar archive and gzip-compressed
// here first, so that the tar reading itself is fuzzed. Inputs of odd length go through
// a file, the others from memory.
//
// Each run extracts into a fresh folder beside a folder that must stay untouched, then
// checks that nothing appeared outside the destination, that the untouched file kept its
// content and its only name, and that no symbolic link in the destination leads out of
// it.
//
// When that extraction succeeds and wrote a file of some size, the same input is extracted
// again over what it left, with the process's file size limit (RLIMIT_FSIZE) below that
// file's size, so that writing it fails (SIGXFSZ is ignored: write() answers EFBIG). The
// extraction must then fail in its write phase naming a file below the destination; a file
// named that was there before and that no other entry of the archive names keeps its
// content; no temporary file of the unpack stays; and the checks above hold again.
//
// Each run ends with as many open descriptors as it began with: an extraction, failed or
// not, leaves no file open (one left open keeps its disk space, and after enough runs the
// process can open no more files).
//
// The folders are removed afterwards; the one holding them is left to the caller
// (scripts/test.d/30-fuzz.sh gives each run a temporary TMPDIR).
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "base/archive.hpp"
#include "base/text.hpp"
#include "fuzz_check.hpp"

namespace {

// The process's file size limit while an extraction runs under a lower one. Whatever
// reports a fault first lifts the lower one (a failed check, an address or undefined
// behaviour report), so that the fuzzer's log and the input it keeps can still grow.
rlimit g_file_size_limit{};
std::atomic<bool> g_limited{false};

void lift_file_size_limit() {
  if (g_limited.exchange(false)) ::setrlimit(RLIMIT_FSIZE, &g_file_size_limit);
}

}  // namespace

extern "C" void __asan_on_error() { lift_file_size_limit(); }
extern "C" void __ubsan_on_report() { lift_file_size_limit(); }

namespace {

using namespace zorvanel;
using fuzz::check;
namespace ar = zorvanel::archive;  // "archive" alone is also libarchive's handle
namespace stdfs = std::filesystem;

constexpr std::string_view kKeptText = "must stay as it is\n";

const stdfs::path& base_folder() {
  static const stdfs::path base = [] {
    std::string pattern = (stdfs::temp_directory_path() / "zorvanel-archive-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    return stdfs::canonical(pattern);
  }();
  return base;
}

ar::Bytes gzip_of(ar::ByteView data) {
  z_stream z{};
  check(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "gzip starts");
  ar::Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  check(deflate(&z, Z_FINISH) == Z_STREAM_END, "gzip compresses");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Mutations of a tar header almost always break its checksum, and the reader then stops
// at it; each block that carries the ustar mark gets its checksum made right again.
void fix_tar_checksums(ar::Bytes& tar) {
  constexpr std::size_t kBlock = 512, kSum = 148, kSumSize = 8, kMagic = 257;
  for (std::size_t at = 0; at + kBlock <= tar.size(); at += kBlock) {
    std::uint8_t* block = tar.data() + at;
    if (std::memcmp(block + kMagic, "ustar", 5) != 0) continue;
    std::memset(block + kSum, ' ', kSumSize);
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += block[i];
    std::snprintf(reinterpret_cast<char*>(block + kSum), kSumSize, "%06o", sum);
    block[kSum + 7] = ' ';
  }
}

bool is_within(const stdfs::path& p, const stdfs::path& folder) {
  auto [f, x] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
  return f == folder.end();
}

void write_text(const stdfs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  check(static_cast<bool>(out), "the untouched file is written");
}

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void check_results(const stdfs::path& run, const stdfs::path& dest, const stdfs::path& kept_folder,
                   const stdfs::path& kept_file) {
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(run, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path p = it->path();
    if (is_within(p, dest)) continue;
    check(p == dest.parent_path() || p == kept_folder || p == kept_file, "nothing lands outside the destination");
  }
  check(!ec, "the run folder can be listed");
  check(stdfs::symlink_status(kept_file).type() == stdfs::file_type::regular, "the untouched file stays a file");
  check(read_text(kept_file) == kKeptText, "the untouched file keeps its content");
  check(stdfs::hard_link_count(kept_file) == 1, "the untouched file gets no second name");

  for (stdfs::recursive_directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink()) continue;
    // Where the link points, its own last part followed even when nothing is there (yet).
    std::error_code resolve_ec;
    const stdfs::path target =
        stdfs::weakly_canonical(it->path().parent_path() / stdfs::read_symlink(it->path(), resolve_ec), resolve_ec);
    if (resolve_ec) continue;  // a loop of links leads nowhere
    check(is_within(target, dest), "no link leads out of the destination");
  }
}

// ---- Extraction where a write fails ----------------------------------------------------------

// Files up to this size are compared by content; a larger one (a sparse file an archive
// declared, say) by its size only.
constexpr std::uintmax_t kComparedBytes = 1 << 20;

struct Item {
  stdfs::file_type type = stdfs::file_type::none;
  std::uintmax_t size = 0;  // a file's
  std::string content;      // a file's bytes up to kComparedBytes, a link's target
  bool operator==(const Item&) const = default;
};
using Tree = std::map<std::string, Item>;  // by the path below the folder

Tree tree_of(const stdfs::path& folder) {
  Tree tree;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code item_ec;
    Item item;
    item.type = it->symlink_status(item_ec).type();
    if (item.type == stdfs::file_type::regular) {
      item.size = it->file_size(item_ec);
      if (item.size <= kComparedBytes) item.content = read_text(it->path());
    }
    if (item.type == stdfs::file_type::symlink) item.content = stdfs::read_symlink(it->path(), item_ec).string();
    check(!item_ec, "what the destination holds can be read");
    tree[path_to_text(it->path().lexically_relative(folder))] = std::move(item);
  }
  check(!ec, "the destination can be listed");
  return tree;
}

// The last part of a name as extraction reads names: "/" and "\" separate parts, as does
// a drive's ":", and empty and "." parts count for nothing. Two entries write one file
// only when these agree.
std::string last_part(std::string_view name) {
  std::string last, part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\' || name[i] == ':') {
      if (!part.empty() && part != ".") last = part;
      part.clear();
    } else {
      part += name[i];
    }
  }
  return last;
}

std::vector<std::string> entry_last_parts(ar::ByteView compressed) {
  std::vector<std::string> parts;
  ::archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, compressed.data(), compressed.size()) == ARCHIVE_OK) {
    ::archive_entry* entry = nullptr;
    for (int r; (r = archive_read_next_header(a, &entry)) >= ARCHIVE_WARN || r == ARCHIVE_RETRY;) {
      if (r == ARCHIVE_RETRY) continue;
      const char* name = archive_entry_pathname_utf8(entry);
      if (name == nullptr) name = archive_entry_pathname(entry);
      parts.push_back(last_part(name != nullptr ? name : ""));
      archive_read_data_skip(a);
    }
  }
  archive_read_free(a);
  return parts;
}

// The unpack's temporary name of a file: its name, ".unpack-" and 16 hex digits.
bool is_unpack_temporary(std::string_view path) {
  const auto marker = path.rfind(".unpack-");
  if (marker == std::string_view::npos) return false;
  const std::string_view digits = path.substr(marker + 8);
  return digits.size() == 16 && std::all_of(digits.begin(), digits.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

template <class Extract>
auto under_file_size_limit(std::uint64_t limit, Extract&& extract) {
  static const bool ready = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    check(::getrlimit(RLIMIT_FSIZE, &g_file_size_limit) == 0, "the file size limit can be read");
    fuzz::before_failure = lift_file_size_limit;
    return true;
  }();
  (void)ready;
  rlimit lower = g_file_size_limit;
  lower.rlim_cur = static_cast<rlim_t>(limit);
  check(::setrlimit(RLIMIT_FSIZE, &lower) == 0, "a lower file size limit can be set");
  g_limited = true;
  auto done = extract();
  lift_file_size_limit();
  return done;
}

template <class Extract>
void extract_where_a_write_fails(Extract&& extract, ar::ByteView compressed, unsigned pick, const stdfs::path& dest) {
  const Tree before = tree_of(dest);
  std::uint64_t largest = 0;
  for (const auto& [path, item] : before) {
    if (item.type == stdfs::file_type::regular) largest = std::max<std::uint64_t>(largest, item.size);
  }
  if (largest == 0) return;
  // 0, 1/4, 1/2 or 3/4 of the largest file: that one at least cannot be written whole.
  const std::uint64_t limit = largest * (pick % 4) / 4;
  const auto done = under_file_size_limit(limit, extract);

  check(!done, "an extraction whose file cannot be written whole fails");
  check(done.error().phase == ar::ErrorPhase::Write, "a failed write fails the write phase");
  const std::string& text = done.error().text;
  const std::string root = path_to_text(dest) + "/";
  const auto named_end = text.find(": ", root.size());
  check(text.starts_with(root) && named_end != std::string::npos, "a failed write names a file of the destination");
  const std::string named = text.substr(root.size(), named_end - root.size());

  const Tree after = tree_of(dest);
  for (const auto& [path, item] : after) check(!is_unpack_temporary(path), "no temporary file stays");
  const auto was = before.find(named);
  const std::vector<std::string> parts = entry_last_parts(compressed);
  if (was != before.end() && was->second.type == stdfs::file_type::regular &&
      std::count(parts.begin(), parts.end(), last_part(named)) == 1) {
    const auto now = after.find(named);
    check(now != after.end() && now->second == was->second,
          "the file a failed write would have replaced stays as it was");
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  std::error_code ec;
  for (stdfs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  check(!ec, "the open descriptors can be listed");
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t descriptors = open_descriptors();
  const ar::ByteView input(data, size);
  ar::Bytes wrapped;
  ar::ByteView compressed = input;
  if (!ar::detect_compression(input)) {
    ar::Bytes tar(input.begin(), input.end());
    fix_tar_checksums(tar);
    wrapped = gzip_of(tar);
    compressed = wrapped;
  }

  const stdfs::path run = base_folder() / "run";
  const stdfs::path dest = run / "in" / "game";
  const stdfs::path kept_folder = run / "kept";
  const stdfs::path kept_file = kept_folder / "file.txt";
  std::error_code ec;
  stdfs::remove_all(run, ec);
  stdfs::create_directories(dest, ec);
  check(!ec, "the destination can be made");
  stdfs::create_directories(kept_folder, ec);
  write_text(kept_file, kKeptText);

  std::uint64_t last_read = 0;
  const ar::Progress progress = [&](std::uint64_t read, std::uint64_t total) {
    check(read >= last_read && read <= total, "progress only grows, up to the total");
    last_read = read;
  };
  const stdfs::path file = base_folder() / "input.tar.any";
  if (size % 2 == 1) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(compressed.data()), static_cast<std::streamsize>(compressed.size()));
  }
  const auto extract = [&] {
    last_read = 0;
    return size % 2 == 1 ? ar::extract_file(file, dest, ar::Compression::Detect, progress)
                         : ar::extract_memory(compressed, dest, ar::Compression::Detect, progress);
  };

  const bool extracted = extract().ok();
  check_results(run, dest, kept_folder, kept_file);
  if (extracted && size > 0) {
    const unsigned pick = std::accumulate(data, data + size, 0u);
    extract_where_a_write_fails(extract, compressed, pick, dest);
    check_results(run, dest, kept_folder, kept_file);
  }
  stdfs::remove_all(run, ec);
  check(!ec, "the extracted files can be removed");
  check(open_descriptors() == descriptors, "no descriptor stays open");
  return 0;
}
