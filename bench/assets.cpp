// The game's asset objects missing from an empty object store, fetched by the launcher's
// own asset step (game_files::download_assets: at most 16 downloads at a time through the
// download client, each object's SHA-1 checked, its asset index already in place) from the
// mirror path of a local nginx, in two sets:
//   - 4,000 objects of 512 B to 512 KiB (spread evenly on a log scale, about 290 MiB): the
//     throughput of many downloads at once;
//   - 4,000 objects of 1 to 20 KiB: what each object costs besides its bytes, with the CPU
//     time of both sides.
// Against `curl --parallel --parallel-max 16` fetching the same list from the same server;
// curl checks no digest. Each round starts from an empty store, and the written data is
// flushed to the disk between runs.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "base/runtime.hpp"
#include "common/figures.hpp"
#include "common/https_server.hpp"
#include "common/launcher_side.hpp"
#include "common/system.hpp"
#include "game_files/assets.hpp"
#include "game_files/version_file.hpp"
#include "sync/detail/digest.hpp"

namespace stdfs = std::filesystem;
using namespace zorvanel;

namespace {

struct Object {
  std::string hash;
  std::uint64_t size = 0;
  stdfs::path relative() const { return stdfs::path(hash.substr(0, 2)) / hash; }
};

void expect_objects(const stdfs::path& dir, const std::vector<Object>& objects, const char* side) {
  for (const Object& o : objects) {
    std::error_code ec;
    if (stdfs::file_size(dir / o.relative(), ec) != o.size || ec) {
      bench::die(std::string(side) + " left object " + o.hash + " missing or short");
    }
  }
}

struct ObjectSet {
  std::string name;  // "large", "small"
  int count = 0;
  double min_size = 0, max_size = 0;
  std::uint64_t seed = 0;
};

// One set: its objects made and served, both sides run, its figure printed.
bench::Figure measure_set(const bench::Options& options, const bench::WorkDir& work,
                          const bench::HttpsFileServer& server, Runtime& runtime, const ObjectSet& set) {
  bench::QuietShell shell;
  const auto probe = bench::launcher_context(runtime, shell, server.base_url(), server.ca_pem());
  const stdfs::path served = work / "served";
  const stdfs::path curl_dir = work / ("curl-" + set.name);

  // The objects: random bytes of a random size, stored under their SHA-1 at the mirror's
  // path of the asset host.
  std::vector<Object> objects;
  std::mt19937_64 gen(set.seed);
  std::uniform_real_distribution<double> log_size(std::log(set.min_size), std::log(set.max_size));
  std::string bytes;
  std::string index = "{\"objects\":{";
  bench::HttpsFileServer::Fetches fetches;
  std::uint64_t total = 0;
  for (int i = 0; i < set.count; ++i) {
    Object o;
    o.size = static_cast<std::uint64_t>(std::exp(log_size(gen)));
    bytes.resize(o.size);
    for (char& c : bytes) c = static_cast<char>(gen());
    o.hash = sync::digest_hex(bytes, manifest::HashFormat::Sha1);
    const std::string url = game_files::asset_object_url(probe->settings, o.hash);
    const stdfs::path file = served / url.substr(server.base_url().size() + 1);
    stdfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    index += (i ? ",\"" : "\"") + std::string("sound/object-") + std::to_string(i) + ".ogg\":{\"hash\":\"" + o.hash +
             "\",\"size\":" + std::to_string(o.size) + "}";
    fetches.emplace_back(url, curl_dir / o.relative());
    total += o.size;
    objects.push_back(std::move(o));
  }
  index += "}}";
  const std::string curl = server.curl_command(fetches, 16, work / ("curl-list-" + set.name + ".txt"));

  const stdfs::path game = work / ("ours-" + set.name) / "game";
  stdfs::create_directories(game / "assets" / "indexes");
  std::ofstream(game / "assets" / "indexes" / "bench.json") << index;
  auto vanilla =
      game_files::parse_version_file(R"({"assetIndex":{"id":"bench","url":"https://127.0.0.1:9/bench.json"}})");
  if (!vanilla) bench::die("vanilla document: " + vanilla.error());

  const double mib = static_cast<double>(total) / (1 << 20);
  bench::Figure figure{std::to_string(set.count) + " asset objects of " + bench::size_text(set.min_size) + " to " +
                           bench::size_text(set.max_size) + " (" + std::to_string(static_cast<int>(mib)) +
                           " MiB), 16 at a time, vs curl --parallel-max 16",
                       "s"};
  const stdfs::path store = game / "assets" / "objects";
  auto ours = [&] {
    bench::remove_tree(store);
    bench::flush_written();
    auto ctx = bench::launcher_context(runtime, shell, server.base_url(), server.ca_pem());
    const double cpu = bench::cpu_of_self();
    const double s = bench::time_of([&] {
      Status done = runtime.block_on(game_files::download_assets(*ctx, game, *vanilla));
      if (!done) bench::die("asset download failed: " + done.error());
    });
    figure.ours_cpu.add(bench::cpu_of_self() - cpu);
    expect_objects(store, objects, "the asset step");  // a failed object is only logged
    return s;
  };
  auto baseline = [&] {
    bench::remove_tree(curl_dir);
    bench::flush_written();
    const double cpu = bench::cpu_of_children();
    const double s = bench::time_of([&] { bench::run_command(curl); });
    figure.baseline_cpu.add(bench::cpu_of_children() - cpu);
    expect_objects(curl_dir, objects, "curl");
    return s;
  };
  bench::alternate(options.rounds, ours, baseline, figure, !options.small);
  bench::print_figure(figure, mib);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(
      argc, argv,
      "4,000 asset objects of 512 B to 512 KiB and 4,000 of 1 to 20 KiB, 16 at a time, from a local HTTPS server.");
  const int count = options.small ? 100 : 4000;
  bench::require_program("curl", "curl");

  bench::WorkDir work(options, "assets");
  bench::HttpsFileServer server(work / "served", work / "nginx");
  Runtime runtime;  // as the launcher's
  const bench::Figure large = measure_set(options, work, server, runtime, {"large", count, 512, 512 * 1024, 7});
  (void)measure_set(options, work, server, runtime, {"small", count, 1024, 20 * 1024, 11});
  bench::print_final_ratio(large);
  runtime.shutdown();
  return 0;
}
