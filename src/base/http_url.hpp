// The launcher's one URL parser (libcurl's), for every check of a URL: the HTTP client's
// request check and the form of a URL in its error texts, the origin of a page, and
// whether a URL is served by a given server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvanel::http {

// The parts of an absolute URL that say who serves it. Scheme and host are lower-cased
// (ASCII); the port is the one written in the URL, empty when there is none.
struct UrlAuthority {
  std::string scheme;
  std::string host;
  std::string port;
};

// The authority of an absolute URL of any scheme ("scheme://host..."), or nothing when the
// text is no such URL or has an empty host.
std::optional<UrlAuthority> url_authority(std::string_view url);

// Scheme, "://", host and, when the URL names one, ":" and the port, of an absolute URL
// (see url_authority).
std::optional<std::string> url_origin(std::string_view url);

// True when both texts are absolute URLs with the same scheme and host (ASCII case
// ignored); ports and paths may differ.
bool same_scheme_and_host(std::string_view url, std::string_view base_url);

// True when both texts are absolute URLs of one origin: the same scheme and host (ASCII
// case ignored) and the same port, a port not written counting as its scheme's default
// ("https://h" and "https://h:443" are one origin).
bool same_origin(std::string_view a, std::string_view b);

// `reference` resolved against the absolute URL `base`, as a redirect's Location is: an
// absolute reference stands for itself, a relative one replaces part of `base`. Nothing
// when either cannot be read.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// True for an absolute URL with the scheme http or https and a host.
bool is_absolute_http_url(std::string_view url);

// The URL without user name, password, query and fragment, for error texts and logs.
std::string display_url(std::string_view url);

// Text with control characters written as \xNN, safe to put inside an error line.
std::string display_text(std::string_view text);

}  // namespace zorvanel::http
