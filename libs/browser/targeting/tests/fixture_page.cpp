/*
 * Gives tests a real browser page that loads fixture files from two local servers, the second
 * acting as a foreign origin. The constructor starts the browser and connects to it, and on
 * failure records the reason in why_ instead of throwing. open() and eval() work through the
 * client stored by a successful connection, and they throw when a command fails.
 */
#include "browser/targeting/tests/fixture_page.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "browser/cdp/page.hpp"
#include "browser/cdp/tests/run_support.hpp"

namespace brindlecrest::browser::targeting::testing {

namespace {

using brindlecrest::testing::LoopbackHttpServer;

// A missing file and an empty one both give an empty string, which serve() answers with 404.
std::string read_fixture(const std::string& folder, const std::string& name) {
  std::ifstream in(std::string(BC_SOURCE_DIR "/tests/fixtures/") + folder + "/" + name, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Serves the fixture folder; `origin` replaces __CROSS_ORIGIN__ in the pages.
LoopbackHttpServer::Response serve(const std::string& folder, const std::string& request, const std::string* origin) {
  // For "GET /a.html?x=1 HTTP/1.1" the path starts at index 4 and, once the query is cut off, is
  // "/a.html".
  const auto start = request.find(' ') + 1;
  std::string path = request.substr(start, request.find(' ', start) - start);
  path = path.substr(0, path.find('?'));
  if (path.find("..") != std::string::npos || path.size() < 2) return {404, "", "", "text/plain"};
  std::string body = read_fixture(folder, path.substr(1));
  if (body.empty()) return {404, "", "", "text/plain"};
  if (origin) {
    // Each search starts again at the beginning, so the loop ends only because the origin does not
    // contain the placeholder itself. 16 is the placeholder's length.
    for (auto at = body.find("__CROSS_ORIGIN__"); at != std::string::npos; at = body.find("__CROSS_ORIGIN__"))
      body.replace(at, 16, *origin);
  }
  LoopbackHttpServer::Response r;
  r.body = std::move(body);
  r.content_type = "text/html; charset=utf-8";
  return r;
}

}  // namespace

FixturePage::FixturePage(std::string folder)
    : folder_(std::move(folder)),
      cross_([this](const std::string& request) { return serve(folder_, request, nullptr); }),
      main_([this](const std::string& request) {
        // The port is read when a request arrives. A different port is enough to make a different
        // origin for the browser.
        const std::string origin = "http://localhost:" + std::to_string(cross_.port());
        return serve(folder_, request, &origin);
      }) {
  browser_ = std::make_unique<brindlecrest::testing::DevToolsBrowser>();
  if (browser_->port() == 0) {
    why_ = "the browser did not report its debugging port";
    return;
  }
  // A browser can be too busy to answer when many start at once: asked again a few times.
  auto target = cdp::testing::run(cdp::connect_page(browser_->port(), browser_->pid(), 40));
  // With the attempt above, this makes at most six tries, each retry preceded by a pause of half a
  // second.
  for (int again = 0; again < 5 && !target; ++again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    target = cdp::testing::run(cdp::connect_page(browser_->port(), browser_->pid(), 10));
  }
  if (!target) {
    why_ = target.error().display();
    return;
  }
  client_ = target->client;
}

void FixturePage::open(const std::string& path) {
  auto navigated = cdp::testing::run(cdp::navigate(client_, main_.url(path)));
  if (!navigated) throw std::runtime_error(navigated.error().display());
  for (int i = 0; i < 200; ++i) {
    // The path is checked along with the ready state because the previous document may still be
    // the current one, and already complete. A path with a query would never match, since pathname
    // leaves the query out.
    auto loaded = cdp::testing::run(cdp::evaluate(client_, "document.readyState === 'complete' && location.pathname"));
    if (loaded && loaded->is_string() && loaded->string() == path) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("fixture page did not load: " + path);
}

core::json::Value FixturePage::eval(const std::string& expression) {
  auto value = cdp::testing::run(cdp::evaluate(client_, expression));
  if (!value) throw std::runtime_error(value.error().display());
  return std::move(*value);
}

}  // namespace brindlecrest::browser::targeting::testing
