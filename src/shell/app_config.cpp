/*
 * Builds the shell's configuration from the embedded page table and build settings. It sets up the
 * main window, a security policy naming the API origin, the built-in icon, the parsed version with
 * the package data, and a grant for each catalogue operation marked granted. Version parsing and
 * policy substitution run through TRY, so the first failure returns its text unchanged and nothing
 * partial is returned.
 */
#include "shell/app_config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/http_url.hpp"
#include "security_policy.hpp"
#include "shell/detail/operation_catalogue.hpp"

namespace zorvanel::shell {

std::string SemanticVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Requires exactly three unsigned decimal fields: "1.2" fails for lack of a third dot,
// "1.2.3-beta" fails on leftover text, and "01.2.3" is read as 1.2.3.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail("version: not major.minor.patch: " + std::string(text));
      ++p;
    }
    // from_chars takes no sign for unsigned and reports out_of_range on overflow, so "-1" or
    // "99999999999" fails here.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return fail("version: not major.minor.patch: " + std::string(text));
    p = next;
  }
  if (p != end) return fail("version: not major.minor.patch: " + std::string(text));
  return v;
}

// All three conditions must match within one entry; window labels compare exactly.
bool AccessTables::allows(std::string_view operation, std::string_view window_label, OriginKind origin) const {
  return std::any_of(granted.begin(), granted.end(), [&](const GrantedOperation& g) {
    return g.operation == operation && g.origin == origin &&
           std::find(g.windows.begin(), g.windows.end(), window_label) != g.windows.end();
  });
}

Result<std::string> security_policy_for(std::string_view api_base_url) {
  auto origin = http::url_origin(api_base_url);
  if (!origin) {
    return fail("security policy: api_base_url: not an absolute URL with a host: " + std::string(api_base_url));
  }
  std::string policy = generated::kSecurityPolicy;
  constexpr std::string_view kApiOrigin = "{api_origin}";
  // Only the first placeholder is replaced; a policy without one is a build fault.
  const auto at = policy.find(kApiOrigin);
  if (at == std::string::npos) return fail("security policy: names no {api_origin}");
  policy.replace(at, kApiOrigin.size(), *origin);
  return policy;
}

Result<AppConfig> build_app_config(const AssetTable& assets, const BuildSettings& settings) {
  AppConfig ctx;
  ctx.windows.push_back(WindowConfig{
      .label = "main",
      .page = "index.html",
      .title = "Zorvanel",
      .width = 960,
      .height = 600,
      .min_width = 720,
      .min_height = 480,
  });

  ctx.security_policy = TRY(security_policy_for(settings.api_base_url));

  ctx.development = {"http://localhost:1420", "../dist"};
  ctx.default_window_icon = builtin_window_icon();
  // A 32 x 32 icon needs exactly 4096 bytes.
  if (ctx.default_window_icon.rgba.size() !=
      static_cast<std::size_t>(ctx.default_window_icon.width * ctx.default_window_icon.height * 4))
    return fail("window icon: pixel data does not match its size");

  ctx.version = TRY(parse_semantic_version(settings.version));
  ctx.product_name = "Zorvanel Launcher";
  ctx.package = {ctx.product_name, ctx.version.text(), "zorvanel-launcher"};
  ctx.identifier = settings.app_identifier;

  // The pages of the windows "main" and "chat", local origin only, may call each
  // operation of the shell's grant; nothing else is granted.
  for (const auto& op : operation_catalogue()) {
    if (!op.granted) continue;
    // Each granted operation gets one entry for windows "chat" and "main", local pages only.
    ctx.access.granted.push_back({std::string(op.name), {"chat", "main"}, OriginKind::Local});
  }

  // Stored as a non-owning pointer, so the table must outlive the configuration.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace zorvanel::shell
