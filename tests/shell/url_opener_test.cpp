// The one rule of what the launcher opens outside itself, checked by every opener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_url_opener.hpp"
#include "support/status_text.hpp"

namespace zorvanel {
namespace {

// open is the launcher's own path: only an absolute http or https address with a host, the scheme
// matched case-insensitively; any space, control character, embedded NUL, leading blank or
// relative form is refused.
TEST(UrlOpener, TheLaunchersOwnOpeningsTakeAbsoluteWebAddressesOnly) {
  // The NUL case builds its string with length 22, that is 20 visible characters plus the NUL and
  // the "x", so the NUL stays inside the string instead of ending it.
  const std::pair<std::string, bool> cases[] = {
      {"https://t.me/zorvanel_bot?start=abc", true},
      {"http://launcher.example.org/", true},
      {"HTTPS://x", true},
      {"Http://Example.org/path", true},
      {"https://127.0.0.1:8443/tg/confirm?token=a%20b", true},
      {"file:///etc/passwd", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"smb://attacker.example.org/share", false},
      {"\\\\attacker.example.org\\share", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"mailto:support@example.org", false},
      {"ftp://example.org/", false},
      {"zorvanel://localhost/index.html", false},
      {"/api/tg/confirm", false},
      {"//example.org/x", false},
      {"t.me/zorvanel_bot", false},
      {"https://", false},
      {"https://example.org/a b", false},
      {"https://example.org/\r\nx", false},
      {std::string("https://example.org/\0x", 22), false},
      {" https://example.org/", false},
      {"", false},
  };
  test::RecordingUrlOpener opener;
  std::vector<std::string> expected;
  for (const auto& [url, ok] : cases) {
    // error_text is empty for a success, so an empty error means the address was accepted.
    const std::string error = test::error_text(opener.open(url));
    EXPECT_EQ(error.empty(), ok) << url;
    // Only accepted addresses are expected to be recorded, in order, which the check after the
    // loop uses to prove refused ones never reached the launch.
    if (ok) expected.push_back(url);
    else EXPECT_TRUE(error.starts_with("opener: not allowed to open ")) << error;
  }
  EXPECT_EQ(opener.opened(), expected);
  // The refusal text is the prefix, the address, then the reason after a colon.
  EXPECT_EQ(test::error_text(opener.open("javascript:alert(1)")),
            "opener: not allowed to open javascript:alert(1): not an absolute http or https address");
  // Control characters are shown escaped in the error text.
  EXPECT_EQ(test::error_text(opener.open("file:///a\nb")),
            "opener: not allowed to open file:///a\\x0ab: not an absolute http or https address");
}

// open_from_page has its own scope: exact-case https, mailto and tel pass, and a control character
// refuses even an address that starts like an allowed one.
TEST(UrlOpener, PagesOpenTheirScopeWithoutControlCharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.org/blank", true},
      {"mailto:support@example.org", true},
      {"tel:123", true},
      {"HTTPS://example.org", false},  // the pages' scope is case-sensitive
      {"https://example.org/\nfile:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"smb://host/share", false},
      {"ms-settings:privacy", false},
      {"javascript:alert(1)", false},
  };
  test::RecordingUrlOpener opener;
  for (const auto& [url, ok] : cases) EXPECT_EQ(opener.open_from_page(url).ok(), ok) << url;
  EXPECT_EQ(opener.opened(),
            (std::vector<std::string>{"https://example.org/blank", "mailto:support@example.org", "tel:123"}));
}

// With a launch error set, the address still passes the rule and is recorded, and the launcher's
// error comes back unchanged as the result.
TEST(UrlOpener, AFailedLaunchIsTheError) {
  test::RecordingUrlOpener opener;
  opener.set_launch_error("opener: no handler");
  EXPECT_EQ(test::error_text(opener.open("https://example.org/")), "opener: no handler");
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://example.org/"});
}

}  // namespace
}  // namespace zorvanel
