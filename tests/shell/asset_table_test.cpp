// The embedded page table and its serving: lookup, fallbacks, decompression, script
// hashes and the answer to a page request.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/detail/page_serving.hpp"
#include "shell/asset_table.hpp"

namespace zorvanel {
namespace {

// Compresses text with Brotli, as the table stores its files. The buffer is sized from the
// encoder's worst-case bound and then cut to the size the encoder reports. A failed encode fails
// the calling test.
std::vector<std::uint8_t> compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// 40 rounds of 256 bytes, 10240 bytes in all. Because 7 is odd, b * 7 steps through every byte
// value once per round, so the data holds zero bytes and every other value.
std::string all_bytes() {
  std::string s;
  for (int round = 0; round < 40; ++round)
    for (int b = 0; b < 256; ++b) s += static_cast<char>((b * 7 + round) & 0xff);
  return s;
}

// A small table shaped like the launcher's: two documents, a script, a picture-like
// binary file, and a folder page.
struct Fixture {
  std::vector<std::uint8_t> index = compress("<title>Zorvanel</title>");
  std::vector<std::uint8_t> chat = compress("<title>chat</title>");
  std::vector<std::uint8_t> script = compress("export const x = 1;");
  std::vector<std::uint8_t> picture = compress(all_bytes());
  std::vector<std::uint8_t> docs = compress("docs");
  // Order matters to later tests: files[0] is the script and files[2] the chat page. Each is
  // picked out to build tables that lack /index.html.
  std::vector<shell::AssetFile> files{{"/assets/event-abcdefgh.js", script},
                                      {"/index.html", index},
                                      {"/chat.html", chat},
                                      {"/assets/icon-12345678.png", picture},
                                      {"/docs/index.html", docs}};
  // global holds the hashes every page gets, and chat_own the extra one for /chat.html only.
  // /index.html is listed with no hashes of its own.
  std::vector<std::string_view> global{"'sha256-one'", "'sha256-two'"};
  std::vector<std::string_view> chat_own{"'sha256-chat'"};
  std::vector<shell::PageScriptHashes> pages{{"/index.html", {}}, {"/chat.html", chat_own}};
  // Declared last, so every member it is built from is initialized before it, following
  // declaration order.
  shell::AssetTable table{files, global, pages};
};

TEST(PageTable, RequestPathsResolveWithFallbacks) {
  Fixture f;
  // The rows show the fallbacks: a name without its extension gets ".html", a folder gets
  // "/index.html", and anything unknown, including the empty path, ends at the main document.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/chat.html", "/chat.html"},
      {"/chat", "/chat.html"},        // + ".html"
      {"/docs", "/docs/index.html"},  // + "/index.html"
      {"/assets/event-abcdefgh.js", "/assets/event-abcdefgh.js"},
      {"/assets/event-mistyped.js", "/index.html"},  // unknown: the main document
      {"/no/such/page", "/index.html"},
      {"//index.html", "/index.html"},  // only one "/" is removed
  };
  for (const auto& [request, expected] : cases) {
    auto found = shell::resolve_page(f.table, request);
    ASSERT_TRUE(found) << request;
    EXPECT_EQ(*found, expected) << request;
  }
}

TEST(PageTable, NotFoundOnlyWithoutTheMainDocument) {
  Fixture f;
  // A table without /index.html, keeping only the script and the chat page.
  std::vector<shell::AssetFile> no_index{f.files[0], f.files[2]};
  shell::AssetTable table{no_index, {}, {}};
  // With no main document, an unknown path and "/" find nothing, yet the ".html" fallback still
  // resolves /chat.
  EXPECT_FALSE(shell::resolve_page(table, "/missing"));
  EXPECT_FALSE(shell::resolve_page(table, "/"));
  EXPECT_EQ(shell::resolve_page(table, "/chat").value_or(""), "/chat.html");
}

TEST(PageTable, GetDecompressesExactPathsByteForByte) {
  Fixture f;
  auto picture = f.table.get("/assets/icon-12345678.png");
  ASSERT_TRUE(picture);
  // The whole 10240-byte binary file comes back equal, byte for byte.
  EXPECT_EQ(std::string(picture->begin(), picture->end()), all_bytes());
  EXPECT_FALSE(f.table.get("assets/icon-12345678.png"));  // the leading "/" is part of the key
  EXPECT_FALSE(f.table.get("/chat"));                     // fallbacks are the shell's, not the table's
  // paths() gives one entry per stored file.
  EXPECT_EQ(f.table.paths().size(), f.files.size());
}

TEST(PageTable, DamagedDataGivesNothing) {
  Fixture f;
  // Half a stream, a stream with one extra byte after its end, and five bytes that form no stream.
  std::vector<std::uint8_t> truncated(f.picture.begin(), f.picture.begin() + f.picture.size() / 2);
  std::vector<std::uint8_t> trailing = f.index;
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
  for (const auto* data : {&truncated, &trailing, &garbage}) {
    // Each damaged input gives no value rather than partial data.
    EXPECT_FALSE(shell::brotli_decompress(*data));
  }
}

TEST(PageTable, ScriptHashesAreGlobalThenThePagesOwn) {
  Fixture f;
  // The global hashes come first in their given order. A page whose own list is empty gets them
  // alone.
  EXPECT_EQ(f.table.script_hashes("/index.html"), (std::vector<std::string>{"'sha256-one'", "'sha256-two'"}));
  EXPECT_EQ(f.table.script_hashes("/chat.html"),
            (std::vector<std::string>{"'sha256-one'", "'sha256-two'", "'sha256-chat'"}));
}

TEST(PageTable, ContentTypeByKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-1.js", "text/javascript; charset=utf-8"},
      {"/assets/main-1.css", "text/css; charset=utf-8"},
      {"/assets/icon-1.png", "image/png"},
      {"/assets/x.svg", "image/svg+xml"},
      {"/assets.d/noext", "application/octet-stream"},
  };
  // The type follows the extension of the last path part. "/assets.d/noext" has a dot only in its
  // folder name, so it gets the octet-stream default.
  for (const auto& [path, type] : cases) EXPECT_EQ(shell::content_type_for(path), type) << path;
  EXPECT_TRUE(shell::is_html("/chat.html"));
  // A folder named html does not make a script HTML; only the file's extension counts.
  EXPECT_FALSE(shell::is_html("/html/x.js"));
}

TEST(PageServing, FilesWithTheirTypeAndHtmlWithThePolicyAndItsHashes) {
  Fixture f;
  const std::string policy = "default-src 'self'; script-src 'self'";
  // /chat resolves to /chat.html before serving, so the chat document is returned.
  shell::PageResponse chat = shell::serve_page(f.table, policy, "/chat");
  EXPECT_EQ(chat.status, 200);
  EXPECT_EQ(chat.content_type, "text/html; charset=utf-8");
  // For HTML the given policy is sent with the script hashes appended to script-src: the global
  // ones, then the chat page's own.
  EXPECT_EQ(chat.security_policy, policy + " 'sha256-one' 'sha256-two' 'sha256-chat'");
  EXPECT_EQ(std::string(chat.body.begin(), chat.body.end()), "<title>chat</title>");

  shell::PageResponse picture = shell::serve_page(f.table, policy, "/assets/icon-12345678.png");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.content_type, "image/png");
  EXPECT_EQ(picture.security_policy, "");  // the policy goes with documents only
  EXPECT_EQ(std::string(picture.body.begin(), picture.body.end()), all_bytes());

  // A mistyped asset falls back to the main document, so it is served as HTML and not as a script.
  EXPECT_EQ(shell::serve_page(f.table, policy, "/assets/mistyped.js").content_type, "text/html; charset=utf-8");
}

TEST(PageServing, NotFoundWithoutAFileOrWithDamagedData) {
  Fixture f;
  // A table holding only the script, so an unknown path has no main document to fall back to.
  shell::AssetTable no_index{std::span(f.files).first(1), {}, {}};
  shell::PageResponse missing = shell::serve_page(no_index, "", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  // An unresolved request is a 404 with an empty body.
  EXPECT_TRUE(missing.body.empty());

  const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
  const std::vector<shell::AssetFile> damaged_files{{"/index.html", garbage}};
  shell::AssetTable damaged{damaged_files, {}, {}};
  // The path resolves but its data does not decompress. The reason names the resolved file, and no
  // partial body is sent.
  shell::PageResponse broken = shell::serve_page(damaged, "", "/");
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(broken.reason, "page data damaged: /index.html");
  EXPECT_TRUE(broken.body.empty());
}

TEST(PageServing, TheRequestPathIsWhatFollowsTheAuthority) {
  // The path runs from the end of the authority up to the first "?" or "#". A "/" seen only in the
  // query or fragment gives an empty path, and a port belongs to the authority.
  const std::pair<const char*, const char*> cases[] = {
      {"zorvanel://localhost/assets/x.js?v=1#top", "/assets/x.js"},
      {"zorvanel://localhost/chat.html#end", "/chat.html"},
      {"zorvanel://localhost/", "/"},
      {"zorvanel://localhost", ""},
      {"zorvanel://localhost?next=/chat.html", ""},  // a "/" in the query is no path
      {"zorvanel://localhost#/chat.html", ""},
      {"http://zorvanel.localhost:8080/docs/", "/docs/"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(shell::request_path(uri), path) << uri;
}

}  // namespace
}  // namespace zorvanel
