/*
 * Turns the values CMake generates into the one BuildSettings this executable uses, built on the
 * first request and kept afterwards. The HMAC key arrives as hex text and is packed two digits per
 * byte.
 */
#include "core/build_settings.hpp"

#include "build_settings_values.hpp"

namespace zorvanel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // CMake has already checked the digits
}

BuildSettings make_release_settings() {
  BuildSettings s;
  s.api_base_url = generated::kApiBaseUrl;
  s.launcher_base_url = generated::kLauncherBaseUrl;
  const std::string hex = generated::kLauncherHmacKeyHex;
  // Byte i comes from digits 2i and 2i+1, so "a3" gives 10*16+3 = 163. The loop stops at 32 bytes
  // or when no full pair is left, and any bytes past that keep their default value.
  for (std::size_t i = 0; i < s.launcher_hmac_key.size() && 2 * i + 1 < hex.size(); ++i) {
    s.launcher_hmac_key[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
  }
  s.signing_public_key = generated::kSigningPublicKey;
  s.version = generated::kVersion;
  s.mirrored_hosts =
      MirroredHosts{generated::kHostNeoforgeMaven, generated::kHostVersionMeta,  generated::kHostGameData,
                    generated::kHostLibraries,     generated::kHostLauncherMeta, generated::kHostAssets};
  s.app_identifier = generated::kAppIdentifier;
  s.dev_allow_unsigned_manifest = generated::kDevAllowUnsignedManifest;
  return s;
}

}  // namespace

const BuildSettings& release_build_settings() {
  // This is a function-local static, so it is built on the first call, only once even if several
  // threads reach it together, and the same object is returned after that.
  static const BuildSettings settings = make_release_settings();
  return settings;
}

}  // namespace zorvanel
