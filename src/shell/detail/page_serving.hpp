// How the shell answers a page request from the embedded table: the path fallbacks, the
// content type, and the security policy with the shell's script hashes. The same for every
// host: a host hands each request to the shell (WindowEvents::page_requested), which
// answers with serve_page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/window_backend.hpp"

namespace zorvanel::shell {

// The table path that answers a request path ("/assets/x.js", "/", "" or "chat"): the
// path itself, then with ".html", then with "/index.html", then "/index.html". Nothing
// only when none of them is in the table.
std::optional<std::string> resolve_page(const AssetTable& table, std::string_view request_path);

// The path of a request address: what follows its authority, up to a query or a fragment
// ("zorvanel://localhost/assets/x.js?v=1" -> "/assets/x.js"; "" when there is none).
std::string request_path(std::string_view uri);

// The answer to a request path: the file resolve_page finds, with its content type and,
// for an HTML page, `security_policy` with the page's script hashes added. Not found when
// no file answers, or when the file's data does not decompress.
PageResponse serve_page(const AssetTable& table, std::string_view security_policy, std::string_view request_path);

// Content type by the file's extension ("text/html; charset=utf-8", "text/javascript", ...).
std::string content_type_for(std::string_view path);

bool is_html(std::string_view path);

// The policy with the given hashes added to its script-src sources (appended as a
// script-src directive when the policy has none).
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

}  // namespace zorvanel::shell
