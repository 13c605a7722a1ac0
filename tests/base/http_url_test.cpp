#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/http.hpp"
#include "base/http_url.hpp"

namespace zorvanel::http {
namespace {

// The text before @ is user info, so the third case's host is evil.example, not localhost. A
// written port is kept even when it is not the default, and an empty host or a missing scheme
// gives nullopt.
TEST(UrlOrigin, SchemeHostAndTheWrittenPortOfAnyScheme) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"zorvanel://localhost/index.html", "zorvanel://localhost"},
      {"ZORVANEL://LocalHost/chat.html?x#y", "zorvanel://localhost"},
      {"zorvanel://localhost@evil.example/index.html", "zorvanel://evil.example"},
      {"https://api.example.org:8443/x", "https://api.example.org:8443"},
      {"https://[::1]:5000/", "https://[::1]:5000"},
      {"https://", std::nullopt},
      {"https://:443/", std::nullopt},
      {"api.example.org", std::nullopt},
      {"://x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

// Hosts compare case-insensitively and in full, so a host that merely starts with the expected one
// fails. An unparsable URL is never a match.
TEST(SameSchemeAndHost, PortsAndPathsMayDiffer) {
  EXPECT_TRUE(same_scheme_and_host("https://Launcher.example:8443/p.exe", "https://launcher.example"));
  EXPECT_FALSE(same_scheme_and_host("http://launcher.example/p.exe", "https://launcher.example"));
  EXPECT_FALSE(same_scheme_and_host("https://launcher.example.evil/p.exe", "https://launcher.example"));
  EXPECT_FALSE(same_scheme_and_host("not a url", "https://launcher.example"));
}

// A port left out counts as 443 for https and 80 for http, so it equals the same port written out,
// while 8443 still differs.
TEST(SameOrigin, SchemeHostAndPortWithTheDefaultPortFilledIn) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example/api/a", "https://API.example/other?q=1", true},
      {"https://api.example/", "https://api.example:443/", true},
      {"http://api.example/", "http://api.example:80/", true},
      {"https://api.example/", "http://api.example/", false},
      {"https://api.example:8443/", "https://api.example/", false},
      {"https://api.example/", "https://api.example.evil/", false},
      {"https://api.example/", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The last case drops the user info, the query and the fragment from the shown URL.
TEST(DisplayUrl, CommonUrlsStayAsWrittenAndOthersAsTheParserWritesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://127.0.0.1:8443/assets/ab/abcdef", "https://127.0.0.1:8443/assets/ab/abcdef"},
      {"http://mirror.example/a.b/c~_-/", "http://mirror.example/a.b/c~_-/"},
      // What the parser rewrites: an address written short, dot segments, a missing path,
      // upper-case scheme, a port with a leading zero; and what is left out.
      {"https://127.1/x", "https://127.0.0.1/x"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h", "https://h/"},
      {"HTTPS://h/x", "https://h/x"},
      {"https://h:0443/x", "https://h:443/x"},
      {"https://user:secret@h/x?token=1#top", "https://h/x"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(display_url(url), shown) << url;
}

// Out-of-range ports, schemes other than http and https, and unescaped spaces are refused, while
// an empty port after the colon is accepted.
TEST(IsAbsoluteHttpUrl, CommonFormsAndWhatOnlyTheParserDecides) {
  const std::pair<const char*, bool> cases[] = {
      {"https://127.0.0.1:8443/a/b", true}, {"http://h.example/x", true}, {"https://h", true},
      {"https://h:99999/x", false},         {"ftp://h/x", false},         {"https://h/a b", false},
      {"https://[::1]:5000/x", true},       {"https://h:/x", true},
  };
  for (const auto& [url, absolute] : cases) EXPECT_EQ(is_absolute_http_url(url), absolute) << url;
}

// Statuses outside 400 to 599, including 600, are not errors. Inside that range the error has kind
// Status and the same display text that status_error builds from the head.
TEST(ErrorForStatus, RefusesFourHundredToFiveNinetyNine) {
  for (const long status : {100L, 200L, 204L, 304L, 399L, 600L}) {
    ResponseHead head;
    head.status = status;
    EXPECT_FALSE(error_for_status(head)) << status;
  }
  for (const long status : {400L, 404L, 500L, 599L}) {
    ResponseHead head;
    head.status = status;
    head.url = "https://h/p";
    auto refused = error_for_status(head);
    ASSERT_TRUE(refused) << status;
    EXPECT_EQ(refused->kind, ErrorKind::Status);
    EXPECT_EQ(refused->display(), status_error(head).display());
  }
}

}  // namespace
}  // namespace zorvanel::http
