// SHA-256 of the same 1 GiB of files (16 files of 64 MiB): the launcher's streaming hasher
// reading 1 MiB blocks, against `sha256sum` over the same files. Both single-threaded,
// page cache warmed first. Usage: bench_hash_files [folder] (default: a folder in /tmp).
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/crypto.hpp"
#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace zorvanel;

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zorvanel-bench-hash";
  constexpr int kFiles = 16;
  constexpr std::size_t kFileSize = std::size_t{64} << 20;
  fs::create_directories(dir);
  std::vector<fs::path> files;
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int f = 0; f < kFiles; ++f) {
    fs::path p = dir / ("part-" + std::to_string(f) + ".bin");
    files.push_back(p);
    std::error_code ec;
    if (fs::file_size(p, ec) == kFileSize) continue;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < kFileSize; at += block.size()) {
      block[0] = static_cast<char>(f);
      block[1] = static_cast<char>(at >> 20);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::string cmd = "sha256sum";
  for (const auto& p : files) cmd += " '" + p.string() + "'";
  cmd += " > /dev/null";

  std::vector<char> buf(1 << 20);
  auto ours = [&] {
    for (const auto& p : files) {
      std::FILE* f = std::fopen(p.c_str(), "rb");
      if (!f) std::exit(1);
      crypto::Hasher h(crypto::DigestKind::Sha256);
      std::size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        h.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buf.data()), n));
      }
      std::fclose(f);
      volatile auto sink = h.finish()[0];
      (void)sink;
    }
  };
  bench::run_command(cmd);  // warms the page cache
  const double base = bench::best_of(3, [&] { bench::run_command(cmd); });
  const double mine = bench::best_of(3, ours);
  bench::print_ratio("SHA-256 of 1 GiB in 16 files", mine, base, 1024.0);
  if (argc <= 1) fs::remove_all(dir);
  return 0;
}
