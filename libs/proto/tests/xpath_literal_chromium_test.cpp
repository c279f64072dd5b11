// The XPath literals built for element targets, evaluated by the real browser: every
// literal must parse and select exactly the element whose text it holds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string run_dump_dom(const fs::path& user_data, const std::string& url) {
  std::vector<std::string> args = {testing::chromium_binary()->string()};
  for (auto& s : testing::chromium_test_switches(user_data)) args.push_back(s);
  args.push_back("--dump-dom");
  args.push_back(url);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Guards against a hung browser only; it is not a speed limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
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

  testing::TempDir dir;
  const fs::path file = dir / "xpath.html";
  std::ofstream(file) << page;
  std::string dom = run_dump_dom(dir / "profile", "file://" + file.string());
  std::string expected = "ok";
  for (std::size_t i = 1; i < std::size(texts); ++i) expected += ",ok";
  EXPECT_NE(dom.find("<pre id=\"result\">" + expected + "</pre>"), std::string::npos) << dom;
}

}  // namespace
}  // namespace brindlecrest::proto
