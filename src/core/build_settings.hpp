// The launcher's build settings: server base URLs, keys, version and mirrored hosts.
// Release builds take them from CMake cache variables (see cmake/BuildSettings.cmake);
// tests build their own value with loopback URLs and keys made at test time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zorvanel {

struct MirroredHosts {
  std::string neoforge_maven;
  std::string version_meta;
  std::string game_data;
  std::string libraries;
  std::string launcher_meta;
  std::string assets;
};

struct BuildSettings {
  std::string api_base_url;       // https base of the game-server API, no trailing "/"
  std::string launcher_base_url;  // https base of the launcher server; the mirror is this + "/mirror"
  std::array<std::uint8_t, 32> launcher_hmac_key{};  // never logged
  std::string signing_public_key;                    // 44 base64 characters as configured; may be empty or unusable
  std::string version;                               // "0.2.69"
  MirroredHosts mirrored_hosts;
  std::string app_identifier;
  bool dev_allow_unsigned_manifest = false;  // development builds only

  // User agent of the shared HTTP clients: "ZorvanelLauncher/" + version.
  std::string user_agent() const { return "ZorvanelLauncher/" + version; }
};

// The value compiled into this executable.
const BuildSettings& release_build_settings();

}  // namespace zorvanel
