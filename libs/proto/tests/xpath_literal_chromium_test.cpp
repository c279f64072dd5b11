// The XPath literals built for element targets, evaluated by the real browser: every
// literal must parse and select exactly the element whose text it holds.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "proto/target.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::proto {
namespace {

namespace fs = std::filesystem;

std::string run_dump_dom(const std::string& url) {
  brindlecrest::testing::ChromiumProcess browser({"--dump-dom", url}, /*capture_stdout=*/true);
  return browser.read_stdout(std::chrono::seconds(90));
}

std::string html_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

TEST(XPathLiteral, SelectsItsTextInTheBrowser) {
  BC_REQUIRE_CHROMIUM();
  const std::string texts[] = {"plain", "say \"hi\"", "it's", "it's \"x\"", "'\"'", "a\\b'\"c", "''\"\"", "Đăng nhập"};
  std::string page = "<!doctype html><meta charset=utf-8><body>";
  std::string exprs = "[";
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    page += "<div id=t" + std::to_string(i) + ">" + html_text(texts[i]) + "</div>";
    if (i) exprs += ",";
    core::json::append_string(exprs, "//div[normalize-space()=" + xpath_string_literal(texts[i]) + "]");
  }
  exprs += "]";
  page += "<pre id=result></pre><script>const exprs=" + exprs +
          ";document.getElementById('result').textContent=exprs.map((e,i)=>{try{"
          "const r=document.evaluate(e,document,null,XPathResult.ORDERED_NODE_SNAPSHOT_TYPE,null);"
          "return r.snapshotLength===1&&r.snapshotItem(0).id==='t'+i?'ok':'miss'+i;}"
          "catch(x){return 'error'+i;}}).join(',');</script>";

  brindlecrest::testing::TempDir dir;
  const fs::path file = dir / "xpath.html";
  std::ofstream(file) << page;
  std::string dom = run_dump_dom("file://" + file.string());
  std::string expected = "ok";
  for (std::size_t i = 1; i < std::size(texts); ++i) expected += ",ok";
  EXPECT_NE(dom.find("<pre id=\"result\">" + expected + "</pre>"), std::string::npos) << dom;
}

}  // namespace
}  // namespace brindlecrest::proto
