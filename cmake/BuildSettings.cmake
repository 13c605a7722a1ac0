# Build settings compiled into the launcher. Packagers set these for the real servers;
# a plain checkout points at hosts under .invalid and carries no signing key.
set(ZL_PLAIN_API_BASE_URL "https://api.zorvanel.invalid")
set(ZL_PLAIN_LAUNCHER_BASE_URL "https://launcher.zorvanel.invalid")
set(ZORVANEL_API_BASE_URL "${ZL_PLAIN_API_BASE_URL}" CACHE STRING "https base of the game-server API, no trailing /")
set(ZORVANEL_LAUNCHER_BASE_URL "${ZL_PLAIN_LAUNCHER_BASE_URL}" CACHE STRING "https base of the launcher server, no trailing /")
set(ZORVANEL_LAUNCHER_HMAC_KEY "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "launcher signature key, 64 hex digits")
set(ZORVANEL_SIGNING_PUBLIC_KEY "" CACHE STRING "Ed25519 key of manifests and updates, 44 base64 characters; empty: not configured")
set(ZORVANEL_HOST_NEOFORGE_MAVEN "maven.neoforged.net" CACHE STRING "mirrored host: NeoForge maven")
set(ZORVANEL_HOST_VERSION_META "piston-meta.mojang.com" CACHE STRING "mirrored host: version metadata")
set(ZORVANEL_HOST_GAME_DATA "piston-data.mojang.com" CACHE STRING "mirrored host: game data")
set(ZORVANEL_HOST_LIBRARIES "libraries.minecraft.net" CACHE STRING "mirrored host: libraries")
set(ZORVANEL_HOST_LAUNCHER_META "launchermeta.mojang.com" CACHE STRING "mirrored host: launcher metadata")
set(ZORVANEL_HOST_ASSETS "resources.download.minecraft.net" CACHE STRING "mirrored host: asset objects")
set(ZORVANEL_DEV_CHANNEL_USERS "" CACHE STRING "pages: comma-separated user names offered the dev channel")
set(ZORVANEL_SUPPORT_TELEGRAM_HANDLE "zorvanel_support" CACHE STRING "pages: Telegram handle of the support contact")
set(ZORVANEL_COMMUNITY_TELEGRAM_HANDLE "zorvanel" CACHE STRING "pages: Telegram handle of the community channel")
set(ZORVANEL_APP_IDENTIFIER "net.zorvanel.launcher" CACHE STRING "application identifier")
set(ZORVANEL_COMPANY_NAME "Zorvanel" CACHE STRING "Windows version block: the maker's name (CompanyName)")
set(ZORVANEL_LEGAL_COPYRIGHT "© Zorvanel" CACHE STRING "Windows version block: the legal notice (LegalCopyright)")
# ZORVANEL_VERSION, the launcher's version, is set in the top-level CMakeLists.txt, before the
# project, whose version follows it.
option(ZORVANEL_DEV_ALLOW_UNSIGNED_MANIFEST "development only: accept manifests when no signing key is configured" OFF)

if(NOT ZORVANEL_LAUNCHER_HMAC_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "ZORVANEL_LAUNCHER_HMAC_KEY must be 64 hex digits")
endif()
string(LENGTH "${ZORVANEL_LAUNCHER_HMAC_KEY}" _hmac_len)
if(NOT _hmac_len EQUAL 64)
  message(FATAL_ERROR "ZORVANEL_LAUNCHER_HMAC_KEY must be 64 hex digits")
endif()
string(LENGTH "${ZORVANEL_SIGNING_PUBLIC_KEY}" _sig_len)
if(NOT (_sig_len EQUAL 0 OR _sig_len EQUAL 44))
  message(FATAL_ERROR "ZORVANEL_SIGNING_PUBLIC_KEY must be empty or 44 base64 characters")
endif()

if(ZORVANEL_DEV_ALLOW_UNSIGNED_MANIFEST)
  set(ZORVANEL_DEV_ALLOW_UNSIGNED_MANIFEST_VALUE true)
else()
  set(ZORVANEL_DEV_ALLOW_UNSIGNED_MANIFEST_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings_values.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings_values.hpp @ONLY)
