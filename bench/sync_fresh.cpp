// The sync of a modpack whose 300 mods (about 1 GiB) are all in place already: no download,
// every file hashed once for the freshness count. Against one sequential `sha256sum` pass
// over the same files; printed also with the count hashing side by side on every core.
// Page cache warmed first. Usage: bench_sync_fresh [folder] (default: a folder in /tmp).
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "base/runtime.hpp"
#include "support/recording_shell.hpp"
#include "bench_util.hpp"
#include "manifest/manifest.hpp"
#include "sync/digest.hpp"
#include "sync/sync.hpp"

namespace stdfs = std::filesystem;
using namespace zorvanel;

namespace {

class NoEvents final : public EventSink {
 public:
  bool emit_all(std::string_view, std::string) override { return true; }
  bool emit_to(std::string_view, std::string_view, std::string) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  const stdfs::path dir = argc > 1 ? stdfs::path(argv[1]) : stdfs::temp_directory_path() / "zorvanel-bench-sync";
  constexpr int kMods = 300;
  constexpr std::size_t kModSize = (std::size_t{1} << 30) / kMods;
  const stdfs::path game = dir / "game";
  const stdfs::path mods = game / "mods";
  stdfs::create_directories(mods);

  manifest::Manifest pack;
  std::vector<char> block(kModSize);
  std::string cmd = "sha256sum";
  for (int m = 0; m < kMods; ++m) {
    const std::string name = "mod-" + std::to_string(m) + ".jar";
    const stdfs::path p = mods / name;
    std::error_code ec;
    if (stdfs::file_size(p, ec) != kModSize) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(((i + m) * 2654435761u) >> 13);
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    manifest::ModEntry mod;
    mod.filename = name;
    mod.url = "https://launcher.invalid/mods/" + name;
    mod.hash = sync::file_digest_hex(p, manifest::HashFormat::Sha256).value();
    pack.mods.push_back(std::move(mod));
    cmd += " '" + p.string() + "'";
  }
  cmd += " > /dev/null";

  Runtime runtime(2, 4);
  test::RecordingShell shell;
  Context ctx(release_build_settings(), shell, runtime);
  NoEvents events;
  auto run_sync = [&](unsigned jobs) {
    Status s = runtime.block_on(sync::sync_modpack(ctx, events, game, dir / "cache", pack, sync::SyncOptions{jobs}));
    if (!s) {
      std::fprintf(stderr, "sync failed: %s\n", s.error().c_str());
      std::exit(1);
    }
  };

  const double mib = static_cast<double>(kModSize) * kMods / (1 << 20);
  bench::run_command(cmd);  // warms the page cache
  const double base = bench::best_of(3, [&] { bench::run_command(cmd); });
  const double one = bench::best_of(3, [&] { run_sync(1); });
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  const double spread = bench::best_of(3, [&] { run_sync(cores); });
  std::printf("sync of 300 fresh mods, hashing on %u cores: ours %.3f s, ratio ours/baseline: %.3f\n", cores,
              spread, spread / base);
  bench::print_ratio("sync of 300 fresh mods (1 GiB), one file at a time", one, base, mib);
  if (argc <= 1) stdfs::remove_all(dir);
  return 0;
}
