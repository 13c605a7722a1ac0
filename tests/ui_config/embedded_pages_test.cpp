// The launcher's own pages as the build embeds them.
#include <gtest/gtest.h>

#include <string>

#include "ui_config/embedded_pages.hpp"

namespace zorvanel {
namespace {

// For each page, every double-quoted reference beginning with /assets/ must name an entry of the
// table, and the table must carry at least one global script hash.
TEST(LauncherPages, EveryDocumentLoadsOnlyFilesOfTheTable) {
  const shell::AssetTable& table = ui_config::embedded_pages();
  for (const char* doc : {"/index.html", "/chat.html"}) {
    auto bytes = table.get(doc);
    ASSERT_TRUE(bytes) << doc;
    std::string html(bytes->begin(), bytes->end());
    for (std::size_t at = html.find("\"/assets/"); at != std::string::npos; at = html.find("\"/assets/", at + 1)) {
      // The path runs from just after the opening quote up to the next quote.
      std::string path = html.substr(at + 1, html.find('"', at + 1) - at - 1);
      EXPECT_TRUE(table.contains(path)) << doc << " names " << path;
    }
  }
  EXPECT_FALSE(table.global_script_hashes.empty());
}

}  // namespace
}  // namespace zorvanel
