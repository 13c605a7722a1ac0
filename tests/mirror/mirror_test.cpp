/*
 * Checks three things: mirror_url's rewriting of download URLs, part_file_path's naming of partial
 * downloads, and the download HTTP client the context shares. settings() supplies a launcher base
 * URL and the hosts to mirror. A URL whose host matches is rewritten to
 * `<base>/mirror/<host>/<rest>`, keeping its path, query and fragment.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/context.hpp"
#include "mirror/mirror.hpp"
#include "support/test_context.hpp"

namespace zorvanel::mirror {
namespace {

// The base has no trailing slash, and the rewritten form inserts `/mirror/` itself.
BuildSettings settings() {
  BuildSettings s;
  s.launcher_base_url = "https://launcher.test";
  s.mirrored_hosts = {"maven.neoforged.net",     "piston-meta.mojang.com",  "piston-data.mojang.com",
                      "libraries.minecraft.net", "launchermeta.mojang.com", "resources.download.minecraft.net"};
  return s;
}

TEST(MirrorUrl, RewritesWholeMirroredHostsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"https://libraries.minecraft.net/com/example/lib/1.0/lib-1.0.jar",
       "https://launcher.test/mirror/libraries.minecraft.net/com/example/lib/1.0/lib-1.0.jar"},
      {"https://piston-data.mojang.com/v1/objects/abc/client.jar?x=1#f",
       "https://launcher.test/mirror/piston-data.mojang.com/v1/objects/abc/client.jar?x=1#f"},
      {"https://maven.neoforged.net/", "https://launcher.test/mirror/maven.neoforged.net/"},
      {"https://resources.download.minecraft.net/ab/abcd",
       "https://launcher.test/mirror/resources.download.minecraft.net/ab/abcd"},
      {"https://launchermeta.mojang.com/v1/packages/x.json",
       "https://launcher.test/mirror/launchermeta.mojang.com/v1/packages/x.json"},
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
       "https://launcher.test/mirror/piston-meta.mojang.com/mc/game/version_manifest_v2.json"},
      // Unchanged:
      {"http://libraries.minecraft.net/a.jar", "http://libraries.minecraft.net/a.jar"},
      {"HTTPS://libraries.minecraft.net/a.jar", "HTTPS://libraries.minecraft.net/a.jar"},
      {"https://Libraries.minecraft.net/a.jar", "https://Libraries.minecraft.net/a.jar"},
      {"https://libraries.minecraft.net:443/a.jar", "https://libraries.minecraft.net:443/a.jar"},
      {"https://libraries.minecraft.net", "https://libraries.minecraft.net"},
      {"https://maven.neoforged.net.evil.test/x", "https://maven.neoforged.net.evil.test/x"},
      {"https://user@libraries.minecraft.net/a.jar", "https://user@libraries.minecraft.net/a.jar"},
      {"https://example.org/libraries.minecraft.net/a.jar", "https://example.org/libraries.minecraft.net/a.jar"},
      {"", ""},
      {"https:/", "https:/"},
  };
  const BuildSettings s = settings();
  for (const Case& c : cases) EXPECT_EQ(mirror_url(s, c.in), c.out) << c.in;
}

TEST(PartFilePath, ReplacesTheLastExtension) {
  struct Case {
    std::filesystem::path target;
    std::filesystem::path part;
  };
  // The last extension is swapped for `.part`, and a name without one gets `.part` appended. A
  // leading dot, as in `.hidden`, is not an extension. A dot in a parent folder is ignored, and a
  // target already ending in `.part` maps to itself.
  const Case cases[] = {
      {"/g/mods/x.jar", "/g/mods/x.part"}, {"/c/bundle.tar.xz", "/c/bundle.tar.part"},
      {"jre.tar.xz", "jre.tar.part"},      {"/g/options", "/g/options.part"},
      {"/g/.hidden", "/g/.hidden.part"},   {"/g/a.zip", "/g/a.part"},
      {"/g/x.part", "/g/x.part"},          {"/g.d/file", "/g.d/file.part"},
  };
  for (const Case& c : cases) EXPECT_EQ(part_file_path(c.target), c.part) << c.target;
}

TEST(MirrorHttpClient, IsTheDownloadRoleSharedByTheContext) {
  test::TestEnvironment env;
  env.launcher.route("GET", "/ua", test::Reply{200, {}, "ok"});
  // 300'000 ms is a five-minute timeout.
  auto first = mirror_http_client(env.context);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->config().timeout, std::chrono::milliseconds(300'000));
  http::Request r;
  r.url = env.launcher.url("/ua");
  ASSERT_TRUE(first->send(r));
  auto second = mirror_http_client(env.context);
  ASSERT_TRUE(second->send(r));
  const auto requests = env.launcher.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "ZorvanelLauncher/0.2.69");
  // Both clients' requests arrive on one connection, so the second call hands out the same client
  // rather than a fresh one. The User-Agent is set by that client on every request.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

}  // namespace
}  // namespace zorvanel::mirror
