// The no-op sync: a modpack of 300 mods (1 GiB) all in place already, so the sync
// downloads nothing and reads each file once for the freshness count. Called as the Play
// pipeline calls it (sync::sync_modpack with the channel's Paths and the default options,
// whose freshness count hashes on the machine's cores, at most 8). Against one
// `openssl dgst -sha256` pass over the same files (OpenSSL's SHA-256 with the processor's
// SHA instructions where it has them, like the launcher's). The page cache is warmed first,
// so both read from memory.
#include <cstdio>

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
  for (const auto& mod : pack.mods) {
    openssl += " " + bench::shell_quoted((paths.game_dir / "mods" / mod.filename).string());
  }
  openssl += " > /dev/null";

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
  auto baseline = [&] { return bench::time_of([&] { bench::run_command(openssl); }); };

  bench::run_command(openssl);  // warms the page cache
  const double mib = bench::modpack_mib(pack);
  bench::Figure figure{"no-op sync, " + std::to_string(pack.mods.size()) + " fresh mods (" +
                           std::to_string(static_cast<int>(mib)) + " MiB) vs openssl dgst -sha256",
                       "s", {}, {}};
  bench::measure_and_report(options.rounds, ours, baseline, figure, mib);
  runtime.shutdown();
  return 0;
}
