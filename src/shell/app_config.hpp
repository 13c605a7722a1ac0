// The application configuration: the one value the desktop shell is built from. Product
// data, the main window, the pages' security policy, the grant of shell operations to
// the pages (from the catalogue of shell/detail/operation_catalogue.hpp), the default window icon
// and the embedded page table. Fixed at build time; read-only once built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_settings.hpp"
#include "core/shell_handle.hpp"
#include "result/result.hpp"
#include "shell/asset_table.hpp"

namespace zorvanel::shell {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string text() const;
};
// "0.2.69" -> {0, 2, 69}; nothing else is accepted.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageData {
  std::string name;          // the application's name: the product name
  std::string version;       // "0.2.69"
  std::string package_name;  // "zorvanel-launcher"
};

// Where a page comes from, for the grant.
enum class OriginKind { Local, Remote };

// One shell operation the pages may call: in the windows whose labels match one of
// `windows` (exact labels), from pages of `origin`. No web-view patterns, no scopes.
struct GrantedOperation {
  std::string operation;  // "shell:app_version"
  std::vector<std::string> windows;
  OriginKind origin = OriginKind::Local;
};

struct AccessTables {
  std::vector<GrantedOperation> granted;
  // Whether `operation` may run for a page of `origin` in the window `window_label`.
  bool allows(std::string_view operation, std::string_view window_label, OriginKind origin) const;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct DevelopmentSettings {
  std::string dev_url;        // the page build's development server; never used by a release
  std::string frontend_dist;  // the built pages' folder, relative to the configuration
};

struct AppConfig {
  std::string product_name;  // "Zorvanel Launcher"
  SemanticVersion version;
  PackageData package;
  std::string identifier;             // reverse-domain application identifier
  std::vector<WindowConfig> windows;  // created by the shell at start, in order
  std::string security_policy;
  DevelopmentSettings development;
  WindowIcon default_window_icon;
  AccessTables access;
  const AssetTable* assets = nullptr;  // never null in a built value
};

// The pages' security policy for an API base URL: its img-src names the API's origin
// (scheme, host and, when the URL has one, port).
Result<std::string> security_policy_for(std::string_view api_base_url);

// Builds the configuration on the built-in values. Fails only on a program fault (a
// malformed built-in value); the caller then ends the process before any window shows.
Result<AppConfig> build_app_config(const AssetTable& assets, const BuildSettings& settings = release_build_settings());

// The default window icon compiled into the launcher (32 x 32 RGBA).
WindowIcon builtin_window_icon();

}  // namespace zorvanel::shell
