// The fresh sync: a modpack of 300 mods (1 GiB) into an empty game folder, every mod
// downloaded from a local HTTPS server (nginx) through the real sync (sync::sync_modpack,
// called as the Play pipeline calls it, on the launcher's run time and download client,
// with a manifest made here that needs no signature), which checks each mod's SHA-256.
// Against `curl --parallel --parallel-max 4` fetching the same list from the same server
// into another folder; curl checks no digest and runs on one thread, so the CPU time of
// both sides is printed beside the wall time. Each round starts from empty folders, new
// connections on both sides and the last round's written data flushed to the disk; one
// warm-up run of each side comes first.
#include <cstdio>

#include "core/paths.hpp"
#include "base/runtime.hpp"
#include "common/figures.hpp"
#include "common/https_server.hpp"
#include "common/launcher_side.hpp"
#include "common/modpack.hpp"
#include "common/system.hpp"
#include "manifest/manifest.hpp"
#include "sync/sync.hpp"

namespace stdfs = std::filesystem;
using namespace zorvanel;

namespace {

void expect_files(const stdfs::path& dir, const manifest::Manifest& pack, const char* side) {
  for (const auto& mod : pack.mods) {
    std::error_code ec;
    if (stdfs::file_size(dir / mod.filename, ec) != mod.size || ec) {
      bench::die(std::string(side) + " left " + mod.filename + " missing or short");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(argc, argv, "The fresh sync of 300 mods (1 GiB).");
  bench::require_program("curl", "curl");

  bench::WorkDir work(options, "sync-download");
  const stdfs::path served = work / "served";
  bench::HttpsFileServer server(served, work / "nginx");
  const manifest::Manifest pack = bench::bench_modpack(options, served / "mods", server.url("/mods"));

  const stdfs::path curl_dir = work / "curl";
  bench::HttpsFileServer::Fetches fetches;
  for (const auto& mod : pack.mods) fetches.emplace_back(mod.url, curl_dir / mod.filename);
  const std::string curl = server.curl_command(fetches, 4, work / "curl-list.txt");

  Runtime runtime;  // as the launcher's: a worker a core, the blocking pool of 16
  bench::QuietShell shell;
  const stdfs::path root = work / "ours";
  const double mib = bench::modpack_mib(pack);
  bench::Figure figure{"fresh sync, " + std::to_string(pack.mods.size()) + " mods (" +
                           std::to_string(static_cast<int>(mib)) + " MiB) vs curl --parallel-max 4",
                       "s"};
  auto ours = [&] {
    bench::remove_tree(root);
    bench::flush_written();
    auto ctx_holder = bench::launcher_context(runtime, shell, server.base_url(), server.ca_pem());
    Context& ctx = *ctx_holder;
    Paths paths{root, root / "game", root / "cache", root / "session.json", Channel::Stable};
    const double cpu = bench::cpu_of_self();
    const double s = bench::time_of([&] {
      Status synced = runtime.block_on(sync::sync_modpack(ctx, paths, pack));
      if (!synced) bench::die("sync failed: " + synced.error());
    });
    figure.ours_cpu.add(bench::cpu_of_self() - cpu);
    expect_files(paths.game_dir / "mods", pack, "the sync");
    return s;
  };
  auto baseline = [&] {
    bench::remove_tree(curl_dir);
    bench::flush_written();
    const double cpu = bench::cpu_of_children();
    const double s = bench::time_of([&] { bench::run_command(curl); });
    figure.baseline_cpu.add(bench::cpu_of_children() - cpu);
    expect_files(curl_dir, pack, "curl");
    return s;
  };

  bench::measure_and_report(options.rounds, ours, baseline, figure, mib, !options.small);
  runtime.shutdown();
  return 0;
}
