/*
 * Turns a page request's URI into a response from the embedded asset table. request_path cuts the
 * path out of the URI, resolve_page picks the table entry through its fallbacks, and serve_page
 * fills in the bytes, a content type chosen by extension and, for HTML only, the security policy
 * extended with that page's script hashes.
 */
#include "shell/detail/page_serving.hpp"

#include <array>
#include <utility>

namespace zorvanel::shell {

// One leading slash is dropped, so "chat" and "/chat" both try "/chat", "/chat.html",
// "/chat/index.html", then "/index.html"; an empty path or "/" starts at "/index.html".
std::optional<std::string> resolve_page(const AssetTable& table, std::string_view request_path) {
  std::string_view rest = request_path;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string path = rest.empty() ? std::string("/index.html") : "/" + std::string(rest);
  const std::array candidates{path, path + ".html", path + "/index.html", std::string("/index.html")};
  for (const auto& candidate : candidates) {
    if (table.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {
// The text after the last dot of the last segment: "/x.js" gives "js", while "/v1.2/readme" and
// "/x." give an empty extension.
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}
}  // namespace

bool is_html(std::string_view path) {
  auto ext = extension_of(path);
  return ext == "html" || ext == "htm";
}

// Matching is exact and letter case counts, so "LOGO.PNG" falls to application/octet-stream.
std::string content_type_for(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  auto ext = extension_of(path);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::string extra;
  for (const auto& h : hashes) extra += " " + h;
  std::string out(policy);
  // Find the script-src directive: at the start or after "; ".
  std::size_t at = std::string::npos;
  // The trailing space in "script-src " keeps "script-src-elem" from matching; a bare "script-src"
  // with no sources is not found either.
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t end = out.find(';', pos);
    std::size_t begin = out.find_first_not_of(' ', pos);
    if (begin != std::string::npos && out.compare(begin, 11, "script-src ") == 0) {
      at = end == std::string::npos ? out.size() : end;
      break;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // Hashes go at the directive's end, before its ';': "script-src 'self'; img-src *" with
  // 'sha256-A' gives "script-src 'self' 'sha256-A'; img-src *".
  if (at != std::string::npos) {
    out.insert(at, extra);
  } else if (!hashes.empty()) {
    out += (out.empty() ? "" : "; ") + std::string("script-src 'self'") + extra;
  }
  return out;
}

std::string request_path(std::string_view uri) {
  std::size_t authority = uri.find("://");
  std::size_t start = uri.find_first_of("/?#", authority == std::string_view::npos ? 0 : authority + 3);
  if (start == std::string_view::npos || uri[start] != '/') return {};
  std::string_view rest = uri.substr(start);
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

PageResponse serve_page(const AssetTable& table, std::string_view security_policy, std::string_view request_path) {
  PageResponse response;
  auto found = resolve_page(table, request_path);
  if (!found) {
    response.reason = "not found";
    return response;
  }
  auto bytes = table.get(*found);
  // A resolved path whose bytes the table cannot give is reported by name, not as missing.
  if (!bytes) {
    response.reason = "page data damaged: " + *found;
    return response;
  }
  response.status = 200;
  response.reason = "OK";
  response.content_type = content_type_for(*found);
  if (is_html(*found))
    response.security_policy = policy_with_script_hashes(security_policy, table.script_hashes(*found));
  response.body = std::move(*bytes);
  return response;
}

}  // namespace zorvanel::shell
