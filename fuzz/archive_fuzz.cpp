// Fuzz target for archive extraction (the mod bundle, the Java runtime, the loader bundle,
// the pulled bookmark archive). An input that starts like an xz or gzip stream is
// extracted as it is; any other input is taken as a plain tar archive and gzip-compressed
// here first, so that the tar reading itself is fuzzed. Inputs of odd length go through
// a file, the others from memory.
//
// Each run extracts into a fresh folder beside a folder that must stay untouched, then
// checks that nothing appeared outside the destination, that the untouched file kept its
// content and its only name, and that no symbolic link in the destination leads out of
// it. The folders are removed afterwards; the one holding them is left to the caller
// (scripts/test.d/30-fuzz.sh gives each run a temporary TMPDIR).
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/archive.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace zorvanel;
using fuzz::check;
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

archive::Bytes gzip_of(archive::ByteView data) {
  z_stream z{};
  check(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "gzip starts");
  archive::Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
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
void fix_tar_checksums(archive::Bytes& tar) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const archive::ByteView input(data, size);
  archive::Bytes wrapped;
  archive::ByteView compressed = input;
  if (!archive::detect_compression(input)) {
    archive::Bytes tar(input.begin(), input.end());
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
  const archive::Progress progress = [&](std::uint64_t read, std::uint64_t total) {
    check(read >= last_read && read <= total, "progress only grows, up to the total");
    last_read = read;
  };
  if (size % 2 == 1) {
    const stdfs::path file = base_folder() / "input.tar.any";
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(compressed.data()), static_cast<std::streamsize>(compressed.size()));
    }
    (void)archive::extract_file(file, dest, archive::Compression::Detect, progress);
  } else {
    (void)archive::extract_memory(compressed, dest, archive::Compression::Detect, progress);
  }

  check_results(run, dest, kept_folder, kept_file);
  stdfs::remove_all(run, ec);
  check(!ec, "the extracted files can be removed");
  return 0;
}
