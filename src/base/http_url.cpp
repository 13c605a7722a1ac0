/*
 * Answers questions about URLs through libcurl's URL handles: a URL's scheme, host and port, its
 * origin, whether two URLs share an origin, how a reference resolves against a base, whether a URL
 * is absolute http(s), and how to show one in a message. Each public function builds a handle with
 * parse, reads pieces back with part, and frees it through the Url smart pointer on every return.
 * plain_http_url is a shortcut for one narrow form that libcurl would give back unchanged, so
 * is_absolute_http_url and display_url can answer without parsing. display_text escapes control
 * bytes in every display result except that shortcut, whose characters are all printable.
 */
#include "base/http_url.hpp"

#include <memory>

#include <curl/curl.h>

namespace zorvanel::http {
namespace {

// Deleter for Url, so a handle is released with curl_url_cleanup on every return path, including
// early failures.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Null when libcurl cannot allocate a handle, when the text holds a NUL byte (the C string given
// to libcurl would end there and silently drop the rest), or when libcurl rejects the text under
// `flags`. The std::string copy supplies the terminator a string_view lacks.
Url parse(std::string_view text, unsigned int flags = 0) {
  Url u(curl_url());
  if (!u || text.find('\0') != std::string_view::npos) return nullptr;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) return nullptr;
  return u;
}

// An absent part and a failed read both give an empty string, so callers cannot tell them apart.
// The buffer from libcurl is copied and then released with curl_free.
std::string part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// Only ASCII A-Z change; every other byte, UTF-8 included, passes through as it is.
std::string lowercase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A dotted quad as libcurl writes one back: four numbers of 0 to 255 without leading zeros.
bool canonical_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    int value = 0;
    while (n < host.size() && is_digit(host[n]) && n < 4) value = value * 10 + (host[n++] - '0');
    if (n == 0 || n > 3 || value > 255 || (n > 1 && host[0] == '0')) return false;
    ++parts;
    host.remove_prefix(n);
    if (host.empty()) return parts == 4;
    // A fifth part or a trailing dot fails: in "1.2.3.4." the rest is "." once parts is already 4.
    if (host[0] != '.' || parts == 4) return false;
    host.remove_prefix(1);
  }
}

// A host name of lower-case labels, each starting with a letter (so that no label reads as
// a number libcurl would rewrite as an address), or a canonical dotted quad.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  // A host that starts with a digit must be a full canonical dotted quad, so "1a.example" is
  // rejected here and goes to libcurl instead.
  if (is_digit(host[0])) return canonical_ipv4(host);
  std::size_t label = 0;  // length of the current label
  for (char c : host) {
    if (c == '.') {
      // An empty label fails, which covers a leading dot and "a..b".
      if (label == 0) return false;
      label = 0;
    } else if (label == 0 ? is_lower_alpha(c) : (is_lower_alpha(c) || is_digit(c) || c == '-')) {
      ++label;
    } else {
      return false;
    }
  }
  // A trailing dot, as in "a.", leaves the last label empty and fails.
  return label > 0;
}

// A path of unreserved characters and slashes with no "." or ".." segment.
bool plain_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t start = 1;
  // The loop runs one step past the end so that the last segment is checked too, which catches
  // "/a/..". Empty segments, as in "//", pass.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string_view segment = path.substr(start, i - start);
      if (segment == "." || segment == "..") return false;
      start = i + 1;
      continue;
    }
    const char c = path[i];
    if (!(is_lower_alpha(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
      return false;
    }
  }
  return true;
}

// True for the common form "http[s]://host[:port]/path" that libcurl's parser accepts and
// gives back byte for byte: lower-case scheme and host, no user, no query, no fragment,
// no escapes, a port that is not the scheme's default (libcurl may drop that one) and has
// no leading zero. Such a URL needs no parser to be checked or shown; any other goes
// through libcurl's.
bool plain_http_url(std::string_view url) {
  std::string_view rest;
  std::string_view default_port;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
    default_port = "443";
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
    default_port = "80";
  } else {
    return false;
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view authority = rest.substr(0, slash);
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    // Five characters allow "99999", which the value check below then rejects. "080" fails on its
    // leading zero, and the scheme's own default port fails as well.
    if (port.empty() || port.size() > 5 || port[0] == '0' || port == default_port) return false;
    int value = 0;
    for (char c : port) {
      if (!is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    authority = authority.substr(0, colon);
  }
  return plain_host(authority) && plain_path(rest.substr(slash));
}

}  // namespace

// CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl does not handle parse too. The port is read
// without CURLU_DEFAULT_PORT, so it is only the one written in the URL.
std::optional<UrlAuthority> url_authority(std::string_view url) {
  Url u = parse(url, CURLU_NON_SUPPORT_SCHEME);
  if (!u) return std::nullopt;
  UrlAuthority out{lowercase(part(u.get(), CURLUPART_SCHEME)), lowercase(part(u.get(), CURLUPART_HOST)),
                   part(u.get(), CURLUPART_PORT)};
  if (out.scheme.empty() || out.host.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> url_origin(std::string_view url) {
  auto a = url_authority(url);
  if (!a) return std::nullopt;
  std::string origin = a->scheme + "://" + a->host;
  if (!a->port.empty()) origin += ":" + a->port;
  return origin;
}

bool same_scheme_and_host(std::string_view url, std::string_view base_url) {
  const auto a = url_authority(url);
  const auto b = url_authority(base_url);
  return a && b && a->scheme == b->scheme && a->host == b->host;
}

bool same_origin(std::string_view a, std::string_view b) {
  Url x = parse(a, CURLU_NON_SUPPORT_SCHEME);
  Url y = parse(b, CURLU_NON_SUPPORT_SCHEME);
  if (!x || !y) return false;
  const auto port = [](CURLU* u) {
    char* out = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &out, CURLU_DEFAULT_PORT) != CURLUE_OK || !out) return std::string();
    std::string s(out);
    curl_free(out);
    return s;
  };
  const std::string scheme = lowercase(part(x.get(), CURLUPART_SCHEME));
  const std::string host = lowercase(part(x.get(), CURLUPART_HOST));
  return !scheme.empty() && !host.empty() && scheme == lowercase(part(y.get(), CURLUPART_SCHEME)) &&
         host == lowercase(part(y.get(), CURLUPART_HOST)) && port(x.get()) == port(y.get());
}

// Setting CURLUPART_URL on a handle that already holds `base` makes libcurl resolve a relative
// reference against it. The NUL check has the same reason as in parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  Url u = parse(base, CURLU_NON_SUPPORT_SCHEME);
  if (!u || reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string ref(reference);
  if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  std::string out = part(u.get(), CURLUPART_URL);
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_absolute_http_url(std::string_view url) {
  if (plain_http_url(url)) return true;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;  // libcurl would take some of these as given
  }
  // Parsed without CURLU_NON_SUPPORT_SCHEME, so libcurl refuses the schemes it does not support.
  Url u = parse(url);
  if (!u) return false;
  const std::string scheme = part(u.get(), CURLUPART_SCHEME);
  return (scheme == "http" || scheme == "https") && !part(u.get(), CURLUPART_HOST).empty();
}

std::string display_url(std::string_view url) {
  if (plain_http_url(url)) return std::string(url);
  if (Url u = parse(url)) {
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    std::string s = part(u.get(), CURLUPART_URL);
    // When writing the URL back gives nothing, control falls through to the text-based cut below.
    if (!s.empty()) return display_text(s);
  }
  const auto cut = url.find_first_of("?#");
  std::string_view head = url.substr(0, cut);
  if (const auto at = head.find('@'); at != std::string_view::npos) {
    const auto scheme_end = head.find("://");
    if (scheme_end != std::string_view::npos && scheme_end < at) {
      return display_text(std::string(head.substr(0, scheme_end + 3)) + std::string(head.substr(at + 1)));
    }
  }
  return display_text(head);
}

// Each byte below 0x20, and 0x7F, becomes "\x" and two lower-case hex digits, so a newline turns
// into "\x0a". Bytes of 0x80 and above pass through, which keeps UTF-8 intact.
std::string display_text(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zorvanel::http
