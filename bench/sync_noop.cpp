// The no-op sync: a modpack of 300 mods (1 GiB) all in place already, so the sync
// downloads nothing and reads each file once for the freshness count. Called as the Play
// pipeline calls it (sync::sync_modpack with the channel's Paths and the default options,
// whose freshness count hashes on the machine's cores, at most 8). Against two baselines
// over the same files, with OpenSSL's SHA-256 (the processor's SHA instructions where it has
// them, like the launcher's):
//   - one `openssl dgst -sha256` process hashing them one after another;
//   - `xargs -P8 openssl dgst -sha256`: eight processes at once, each with an eighth of the
//     files, as many at a time as the launcher's hashing threads (the fair one).
// The page cache is warmed first, so all read from memory.
#include <cstdio>
#include <fstream>

#include "core/paths.hpp"
#include "base/runtime.hpp"
#include "common/figures.hpp"
#include "common/launcher_side.hpp"
#include "common/modpack.hpp"
#include "common/system.hpp"
#include "manifest/manifest.hpp"
#include "sync/sync.hpp"

namespace stdfs = std::filesystem;
using namespace zorvanel;

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(argc, argv, "The no-op sync of 300 fresh mods (1 GiB).");
  bench::require_program("openssl", "openssl");

  bench::WorkDir work(options, "sync-noop");
  const stdfs::path root = work / "ours";
  const Paths paths{root, root / "game", root / "cache", root / "session.json", Channel::Stable};
  // Never fetched: every file is in place.
  const manifest::Manifest pack = bench::bench_modpack(options, paths.game_dir / "mods", "https://127.0.0.1:9/mods");
  std::string openssl = "openssl dgst -sha256";
  std::ofstream list(work / "files.txt", std::ios::binary);
  for (const auto& mod : pack.mods) {
    const std::string file = (paths.game_dir / "mods" / mod.filename).string();
    openssl += " " + bench::shell_quoted(file);
    list << file << '\0';
  }
  openssl += " > /dev/null";
  if (!list.flush()) bench::die("cannot write the list of files");
  const std::size_t per_process = (pack.mods.size() + 7) / 8;
  const std::string xargs = "xargs -0 -P8 -n " + std::to_string(per_process) + " openssl dgst -sha256 < " +
                            bench::shell_quoted((work / "files.txt").string()) + " > /dev/null";

  Runtime runtime;  // as the launcher's
  bench::QuietShell shell;
  auto ctx_holder = bench::launcher_context(runtime, shell, "https://127.0.0.1:9", "");
  Context& ctx = *ctx_holder;
  auto ours = [&] {
    return bench::time_of([&] {
      Status synced = runtime.block_on(sync::sync_modpack(ctx, paths, pack));
      if (!synced) bench::die("sync failed: " + synced.error());
    });
  };
  auto one_process = [&] { return bench::time_of([&] { bench::run_command(openssl); }); };
  auto eight_processes = [&] { return bench::time_of([&] { bench::run_command(xargs); }); };

  bench::run_command(openssl);  // warms the page cache
  const double mib = bench::modpack_mib(pack);
  const std::string name = "no-op sync, " + std::to_string(pack.mods.size()) + " fresh mods (" +
                           std::to_string(static_cast<int>(mib)) + " MiB)";
  bench::Figure single{name + " vs openssl dgst -sha256", "s"};
  bench::alternate(options.rounds, ours, one_process, single);
  bench::print_figure(single, mib);
  bench::Figure parallel{name + " vs xargs -P8 openssl dgst -sha256", "s"};
  bench::alternate(options.rounds, ours, eight_processes, parallel);
  bench::print_figure(parallel, mib);
  bench::print_final_ratio(parallel);
  runtime.shutdown();
  return 0;
}
