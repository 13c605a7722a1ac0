// How the shell answers a page request from the embedded table: the path fallbacks, the
// content type, and the security policy with the shell's script hashes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_config/asset_table.hpp"

namespace zorvanel::shell {

// The table path that answers a request path ("/assets/x.js", "/", "" or "chat"): the
// path itself, then with ".html", then with "/index.html", then "/index.html". Nothing
// only when none of them is in the table.
std::optional<std::string> resolve_page(const ui_config::AssetTable& table, std::string_view request_path);

// Content type by the file's extension ("text/html; charset=utf-8", "text/javascript", ...).
std::string content_type_for(std::string_view path);

bool is_html(std::string_view path);

// The policy with the given hashes added to its script-src sources (appended as a
// script-src directive when the policy has none).
std::string policy_with_script_hashes(std::string_view policy,
                                      const std::vector<std::string>& hashes);

}  // namespace zorvanel::shell
