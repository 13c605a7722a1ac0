#include "base/http_url.hpp"

#include <memory>

#include <curl/curl.h>

namespace zorvanel::http {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

Url parse(std::string_view text, unsigned int flags = 0) {
  Url u(curl_url());
  if (!u || text.find('\0') != std::string_view::npos) return nullptr;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) return nullptr;
  return u;
}

std::string part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

std::string lowercase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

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
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;  // libcurl would take some of these as given
  }
  Url u = parse(url);
  if (!u) return false;
  const std::string scheme = part(u.get(), CURLUPART_SCHEME);
  return (scheme == "http" || scheme == "https") && !part(u.get(), CURLUPART_HOST).empty();
}

std::string display_url(std::string_view url) {
  if (Url u = parse(url)) {
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    std::string s = part(u.get(), CURLUPART_URL);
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
