#include "desktop/embedded/embedded_files.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "core/crypto.hpp"

namespace brindlecrest::desktop::embedded {
namespace {

std::string hash_text(std::string_view bytes) {
  const auto digest = core::sha256(bytes);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

bool has_hash(const std::vector<ContentHash>& hashes, const std::string& text) {
  return std::any_of(hashes.begin(), hashes.end(), [&](const ContentHash& h) { return h.text == text; });
}

TEST(EmbeddedFiles, LooksUpExactPathsAndHashesEveryScript) {
  const EmbeddedFiles files(generated_table());
  auto index = files.get_file("/index.html");
  ASSERT_TRUE(index);
  // The table holds the placeholder or the built front end, whose doctype is lower case.
  std::string head = index->substr(0, 15);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(head, "<!doctype html>");
  EXPECT_FALSE(files.get_file("index.html"));
  EXPECT_FALSE(files.get_file("/Index.html"));

  std::size_t scripts = 0;
  const auto global = files.csp_hashes_for("/no-such-page.html");
  for (const auto& entry : generated_table().entries) {
    if (!entry.path.ends_with(".js")) continue;
    ++scripts;
    auto plain = files.get_file(entry.path);
    ASSERT_TRUE(plain) << entry.path;
    EXPECT_TRUE(has_hash(global, hash_text(*plain))) << entry.path;
  }
  EXPECT_EQ(global.size(), scripts);
  EXPECT_TRUE(std::is_sorted(global.begin(), global.end(),
                             [](const ContentHash& a, const ContentHash& b) { return a.text < b.text; }));

  // The page's inline scripts are hashed over their text exactly as it stands between the tags.
  const auto page = files.csp_hashes_for("/index.html");
  ASSERT_GT(page.size(), global.size());
  const auto open = index->find("<script>") + 8;
  const std::string inline_text = index->substr(open, index->find("</script>", open) - open);
  EXPECT_EQ(page.back().text, hash_text(inline_text));
  EXPECT_FALSE(has_hash(page, hash_text(inline_text + " ")));
  for (std::size_t i = 0; i < global.size(); ++i) EXPECT_EQ(page[i].text, global[i].text);
}

TEST(EmbeddedFiles, ServesThroughTheFallbackChain) {
  static constexpr EmbeddedEntry kEntries[] = {
      {"/about.html", "x"}, {"/docs/index.html", "x"}, {"/index.html", "x"}, {"/style.css", "x"}};
  const EmbeddedTable table{kEntries, {}, {}};
  struct Case {
    std::string_view request;
    std::string_view served;
  } const cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/style.css", "/style.css"},
      {"style.css", "/style.css"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/profiles", "/index.html"},
      {"/Style.css", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_request_path(table, c.request), std::string(c.served)) << c.request;

  const EmbeddedTable no_index{std::span(kEntries, 2), {}, {}};
  EXPECT_FALSE(resolve_request_path(no_index, "/missing"));
}

TEST(EmbeddedFiles, UndecodableStreamIsLikeAMissingFile) {
  static constexpr EmbeddedEntry kEntries[] = {{"/index.html", "not a brotli stream at all"}};
  const EmbeddedFiles files(EmbeddedTable{kEntries, {}, {}});
  EXPECT_FALSE(files.get_file("/index.html"));
  EXPECT_FALSE(files.find("/"));
}

TEST(EmbeddedFiles, TypesByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  } const cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-DlB5t-vK.js", "text/javascript; charset=utf-8"},
      {"/assets/a.CSS", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/favicon.png", "image/png"},
      {"/assets/inter-latin-400-normal-C38fXH4l.woff2", "font/woff2"},
      {"/assets/languages-cjk-Bx1d2Q.otf", "font/otf"},
      {"/assets.d/README", "application/octet-stream"},
      {"/blob.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_of(c.path), c.type) << c.path;
}

TEST(EmbeddedFiles, PagePolicyCarriesTheHashesAndOnlyTheBridgeOrigin) {
  const auto files = embedded_files();
  auto asset = files->find("/profiles");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->path, "/index.html");
  EXPECT_EQ(asset->content_type, "text/html; charset=utf-8");
  const std::string policy = files->content_security_policy(asset->path, "http://127.0.0.1:5123");
  const auto script_src = policy.substr(policy.find("script-src"));
  for (const auto& h : files->csp_hashes_for("/index.html"))
    EXPECT_LT(script_src.find(h.text), script_src.find(';')) << h.text;
  EXPECT_NE(policy.find("connect-src 'self' ipc: http://127.0.0.1:5123 ws://127.0.0.1:5123 wss:;"), std::string::npos);
  EXPECT_EQ(policy.find("localhost:*"), std::string::npos);
  // Scripts carry no hashes of their own.
  EXPECT_EQ(files->content_security_policy("/app.js", std::nullopt).find("sha256-"), std::string::npos);
}

}  // namespace
}  // namespace brindlecrest::desktop::embedded
