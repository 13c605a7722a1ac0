/*
 * Checks the release build settings: the version and user agent agree, the API base uses https,
 * neither base url ends in a slash, and the asset mirror host is fixed.
 */
#include <gtest/gtest.h>

#include "core/build_settings.hpp"

namespace zorvanel {
namespace {

TEST(BuildSettings, PlainCheckoutPointsAtNoRealServer) {
  const BuildSettings& s = release_build_settings();
  EXPECT_EQ(s.version, "0.2.69");
  EXPECT_EQ(s.user_agent(), "ZorvanelLauncher/0.2.69");
  EXPECT_EQ(s.api_base_url.rfind("https://", 0), 0u);
  EXPECT_NE(s.api_base_url.back(), '/');
  EXPECT_NE(s.launcher_base_url.back(), '/');
  EXPECT_EQ(s.mirrored_hosts.assets, "resources.download.minecraft.net");
}

}  // namespace
}  // namespace zorvanel
