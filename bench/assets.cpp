// The game's asset objects: 4,000 objects (512 B to 512 KiB each, spread evenly on a log
// scale, about 290 MiB) missing from an empty object store, fetched by the launcher's own
// asset step (launch::download_assets: at most 16 downloads at a time through the download
// client, each object's SHA-1 checked, its asset index already in place) from the mirror
// path of a local nginx. Against `curl --parallel --parallel-max 16` fetching the same list
// from the same server; curl checks no digest. Each round starts from an empty store.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "base/runtime.hpp"
#include "common/figures.hpp"
#include "common/https_server.hpp"
#include "common/launcher_side.hpp"
#include "common/system.hpp"
#include "launch/assets.hpp"
#include "launch/version_file.hpp"
#include "sync/digest.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options =
      bench::parse_options(argc, argv, "4,000 asset objects, 16 at a time, from a local HTTPS server.");
  const int count = options.small ? 100 : 4000;
  bench::require_program("curl", "curl");

  bench::WorkDir work(options, "assets");
  const stdfs::path served = work / "served";
  bench::HttpsFileServer server(served, work / "nginx");
  Runtime runtime;  // as the launcher's
  bench::QuietShell shell;
  const auto probe_holder = bench::launcher_context(runtime, shell, server.base_url(), server.ca_pem());
  const Context& probe = *probe_holder;

  // The objects, made here: random bytes of a random size, stored under their SHA-1 at
  // the mirror's path of the asset host.
  std::vector<Object> objects;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> log_size(std::log(512.0), std::log(512.0 * 1024));
  std::string bytes;
  std::string index = "{\"objects\":{";
  bench::HttpsFileServer::Fetches fetches;
  const stdfs::path curl_dir = work / "curl";
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    Object o;
    o.size = static_cast<std::uint64_t>(std::exp(log_size(gen)));
    bytes.resize(o.size);
    for (char& c : bytes) c = static_cast<char>(gen());
    o.hash = sync::digest_hex(bytes, manifest::HashFormat::Sha1);
    const std::string url = launch::asset_object_url(probe.settings, o.hash);
    const stdfs::path file = served / url.substr(server.base_url().size() + 1);
    stdfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    index += (i ? ",\"" : "\"") + std::string("sound/object-") + std::to_string(i) + ".ogg\":{\"hash\":\"" +
             o.hash + "\",\"size\":" + std::to_string(o.size) + "}";
    fetches.emplace_back(url, curl_dir / o.relative());
    total += o.size;
    objects.push_back(std::move(o));
  }
  index += "}}";
  const std::string curl = server.curl_command(fetches, 16, work / "curl-list.txt");

  const stdfs::path game = work / "ours" / "game";
  stdfs::create_directories(game / "assets" / "indexes");
  std::ofstream(game / "assets" / "indexes" / "bench.json") << index;
  auto vanilla = launch::parse_version_file(R"({"assetIndex":{"id":"bench","url":"https://127.0.0.1:9/bench.json"}})");
  if (!vanilla) bench::die("vanilla document: " + vanilla.error());

  const stdfs::path store = game / "assets" / "objects";
  auto ours = [&] {
    bench::remove_tree(store);
    auto ctx_holder = bench::launcher_context(runtime, shell, server.base_url(), server.ca_pem());
    Context& ctx = *ctx_holder;
    const double s = bench::time_of([&] {
      Status done = runtime.block_on(launch::download_assets(ctx, game, *vanilla));
      if (!done) bench::die("asset download failed: " + done.error());
    });
    expect_objects(store, objects, "the asset step");  // a failed object is only logged
    return s;
  };
  auto baseline = [&] {
    bench::remove_tree(curl_dir);
    const double s = bench::time_of([&] { bench::run_command(curl); });
    expect_objects(curl_dir, objects, "curl");
    return s;
  };

  const double mib = static_cast<double>(total) / (1 << 20);
  bench::Figure figure{std::to_string(count) + " asset objects (" + std::to_string(static_cast<int>(mib)) +
                           " MiB), 16 at a time, vs curl --parallel-max 16",
                       "s", {}, {}};
  bench::measure_and_report(options.rounds, ours, baseline, figure, mib);
  runtime.shutdown();
  return 0;
}
