/*
 * Rewrites vendor download URLs onto the launcher's mirror and forwards the download client and
 * part-file helpers to their shared versions. mirror_url splits an https URL at the first slash
 * after the scheme into host and path. It compares the host with each configured mirrored host and
 * rebuilds the URL under mirror_base.
 */
#include "mirror/mirror.hpp"

#include "core/context.hpp"
#include "core/http_clients.hpp"
#include "base/fs.hpp"

namespace zorvanel::mirror {

std::string mirror_base(const BuildSettings& settings) { return settings.launcher_base_url + "/mirror"; }

std::array<std::string_view, 6> mirrored_hosts(const BuildSettings& settings) {
  const MirroredHosts& h = settings.mirrored_hosts;
  return {h.neoforge_maven, h.version_meta, h.game_data, h.libraries, h.launcher_meta, h.assets};
}

std::string mirror_url(const BuildSettings& settings, std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return std::string(url);
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string(url);
  const std::string_view host = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash);
  for (std::string_view mirrored : mirrored_hosts(settings)) {
    if (!mirrored.empty() && host == mirrored) {
      std::string out = mirror_base(settings);
      out += '/';
      out += host;
      out += path;
      return out;
    }
  }
  return std::string(url);
}

Result<http::Client> mirror_http_client(const Context& ctx) { return http_client(ctx, HttpRole::Download); }

std::filesystem::path part_file_path(const std::filesystem::path& target) { return fs::part_file_path(target); }

}  // namespace zorvanel::mirror
