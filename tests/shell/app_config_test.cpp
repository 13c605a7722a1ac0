// The application configuration: window, policy text, grants and open scope.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/detail/operations.hpp"
#include "shell/detail/page_serving.hpp"
#include "shell/app_config.hpp"
#include "ui_config/embedded_pages.hpp"

namespace zorvanel {
namespace {

// Starts from the release settings and changes only the API address, so each test varies just the
// input that build_app_config must accept or refuse.
BuildSettings settings_with_api(std::string url) {
  BuildSettings s = release_build_settings();
  s.api_base_url = std::move(url);
  return s;
}

TEST(Configuration, MainWindowAndProductData) {
  // ctx is a Result, so a failed build streams its error text into the assertion message.
  auto ctx = shell::build_app_config(ui_config::embedded_pages(), settings_with_api("https://api.example.org"));
  ASSERT_TRUE(ctx) << ctx.error();
  ASSERT_EQ(ctx->windows.size(), 1u);
  const WindowConfig& main = ctx->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Zorvanel");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(960, 600));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(720, 480));
  EXPECT_EQ(ctx->product_name, "Zorvanel Launcher");
  EXPECT_EQ(ctx->version.text(), "0.2.69");
  EXPECT_EQ(ctx->package.package_name, "zorvanel-launcher");
  EXPECT_EQ(ctx->default_window_icon.width, 32);
  // A width of 32 with 4096 RGBA bytes: 4096 / 4 = 1024 pixels, which is 32 by 32.
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  // The config points at the embedded page table itself rather than a copy, so that table must
  // outlive the config.
  EXPECT_EQ(ctx->assets, &ui_config::embedded_pages());
}

TEST(Configuration, MalformedBuiltInValuesFailTheBuild) {
  // An address without a scheme fails the whole build, not only the policy builder.
  EXPECT_FALSE(shell::build_app_config(ui_config::embedded_pages(), settings_with_api("api.example.org")));
  BuildSettings bad_version = release_build_settings();
  // Two parts where three are needed.
  bad_version.version = "0.2";
  EXPECT_FALSE(shell::build_app_config(ui_config::embedded_pages(), bad_version));
  // A fourth part, a letter, an empty string, an empty part and a trailing blank each fail, so
  // only three dot-separated numbers with nothing around them parse.
  for (const char* v : {"0.2.69.1", "0.2.x", "", "1..2", "0.2.69 "}) {
    EXPECT_FALSE(shell::parse_semantic_version(v)) << v;
  }
}

// The img-src source is the scheme, the host in lower case and the port only when one was written.
// The path, query, trailing slash and user info are dropped.
TEST(SecurityPolicy, ImagesFromTheApiOriginWithItsPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.org", "https://api.example.org"},
      {"https://api.example.org/", "https://api.example.org"},
      {"https://API.Example.org/base/path?q=1", "https://api.example.org"},
      {"https://api.example.org:8443", "https://api.example.org:8443"},
      {"https://user:pw@api.example.org:8443/x", "https://api.example.org:8443"},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
  };
  for (const auto& [url, origin] : cases) {
    auto policy = shell::security_policy_for(url);
    ASSERT_TRUE(policy) << url;
    EXPECT_EQ(*policy, std::string("default-src 'self'; img-src 'self' data: ") + origin +
                           "; style-src 'self' 'unsafe-inline'; script-src 'self'")
        << url;
  }
  // Empty text, a missing scheme, an empty scheme, nothing after the scheme and an empty host
  // before a port each give no policy.
  for (const char* bad : {"", "api.example.org", "://x", "https://", "https://:443/"}) {
    EXPECT_FALSE(shell::security_policy_for(bad)) << bad;
  }
}

TEST(SecurityPolicy, ShellHashesJoinTheScriptSources) {
  const std::string base =
      "default-src 'self'; img-src 'self' data: https://a; "
      "style-src 'self' 'unsafe-inline'; script-src 'self'";
  // Hashes are appended in the given order to the end of script-src, and an empty list leaves the
  // policy unchanged.
  EXPECT_EQ(shell::policy_with_script_hashes(base, {"'sha256-A'", "'sha256-B'"}), base + " 'sha256-A' 'sha256-B'");
  EXPECT_EQ(shell::policy_with_script_hashes(base, {}), base);
  // script-src need not come last: the hashes go at the end of its own directive, before the
  // semicolon that starts the next one.
  EXPECT_EQ(shell::policy_with_script_hashes("script-src 'self'; img-src 'self'", {"'h'"}),
            "script-src 'self' 'h'; img-src 'self'");
  // Without a script-src directive, one is added at the end, beginning with 'self'.
  EXPECT_EQ(shell::policy_with_script_hashes("default-src 'self'", {"'h'"}),
            "default-src 'self'; script-src 'self' 'h'");
}

TEST(OpenScope, TargetsTable) {
  const std::pair<const char*, bool> cases[] = {
      {"https://t.me/zorvanel", true},
      {"http://example.org", true},
      {"https://a/", true},
      {"mailto:support@example.org", true},
      {"tel:+123", false},  // "+" is not a word character
      {"tel:123", true},
      {"https://", false},
      {"https://a", false},  // needs one more character after the word character
      {"https:///x", false},
      {"HTTPS://example.org", false},  // the scope is case-sensitive
      {"ftp://example.org/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zorvanel://localhost/index.html", false},
      {" https://example.org", false},
      {"", false},
      {"https://a\nb", false},  // a line end right after the word character
      {"https://a\r", false},
      {"https://ab\n", true},
  };
  for (const auto& [target, allowed] : cases) {
    EXPECT_EQ(shell::within_open_scope(target), allowed) << target;
  }
  // A page's address of any length is judged without the stack growing with it.
  EXPECT_TRUE(shell::within_open_scope("https://example.org/" + std::string(1 << 20, 'x')));
  // The same long path behind a scheme outside the scope is still refused, so length does not make
  // a target pass.
  EXPECT_FALSE(shell::within_open_scope("ftp://example.org/" + std::string(1 << 20, 'x')));
}

TEST(Grants, PagesReadAndListenButNeverChangeWindowsOrStartProcesses) {
  // Built without build settings. The grants come from the access tables of the resulting config.
  auto ctx = shell::build_app_config(ui_config::embedded_pages());
  ASSERT_TRUE(ctx) << ctx.error();
  const shell::AccessTables& access = ctx->access;
  // Both application windows carry the same grant, checked one operation at a time.
  for (const char* window : {"main", "chat"}) {
    for (const char* op : {"shell:app_version", "shell:event_listen", "shell:event_unlisten", "shell:opener_open",
                           "shell:window_inner_size", "shell:window_internal_toggle_maximize"}) {
      // Each reading or listening operation is allowed to a local page and refused to a remote
      // page in the same window.
      EXPECT_TRUE(access.allows(op, window, shell::OriginKind::Local)) << op << " in " << window;
      EXPECT_FALSE(access.allows(op, window, shell::OriginKind::Remote)) << op << " remote";
    }
    for (const char* op : {"shell:window_create", "shell:window_close", "shell:window_set_size",
                           "shell:window_set_position", "shell:webview_create", "shell:opener_execute",
                           "shell:opener_spawn", "shell:opener_kill", "shell:no_such_operation"}) {
      // Window changes, webview creation, starting or killing processes and an unknown name are
      // refused even to a local page.
      EXPECT_FALSE(access.allows(op, window, shell::OriginKind::Local)) << op << " in " << window;
    }
  }
  // A label outside the grant is refused, and so is one that only begins with "main": labels match
  // whole, not by prefix.
  EXPECT_FALSE(access.allows("shell:app_version", "automation-1", shell::OriginKind::Local));
  EXPECT_FALSE(access.allows("shell:app_version", "mainx", shell::OriginKind::Local));
}

TEST(Events, NamesPagesMayUse) {
  // Accepted names use letters, digits and the characters - / : and _. A blank, a quote, a dot, a
  // line end or an empty name is refused.
  for (const char* ok : {"sync-progress", "chat-event", "a/b:c_d", "X1"}) {
    EXPECT_TRUE(shell::valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "a b", "a\"b", "a.b", "ev\n"}) {
    EXPECT_FALSE(shell::valid_event_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace zorvanel
