// The assistant's page actions on its own tab in front and in the background: the tool server's
// click, hover, type and scroll calls (p50 of 20 each after 2 warm-ups) on a page of a browser
// started with the switches the desktop gives its profiles' browsers, first with the assistant's
// tab in front, then with a tab of the person's opened in front of it. Calls go through the tool
// server's request handler in this process, as its executable hands them over. One goal line per
// action: the background p50 at most twice the front one.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/database_open.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "mcp/page_session.hpp"
#include "mcp/server.hpp"
#include "platform/app_paths.hpp"
#include "storage/browser_endpoints.hpp"
#include "support/block_on.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/fake_proxy.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace json = brindlecrest::core::json;
namespace testing = brindlecrest::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;
constexpr int kWarmups = 2;
constexpr const char* kProfile = "bench-background";

constexpr const char* kPage = R"(<!doctype html><title>Work</title>
<style>#menu:hover { color: #b00 }</style>
<div style="height:6000px"><button id="go" onclick="this.dataset.n = (+this.dataset.n || 0) + 1">Go</button>
<span id="menu">Menu</span> <input id="who" placeholder="Your name"></div>)";

// The switches of the desktop's browsers that bear on a tab in the background.
const std::vector<std::string> kDesktopBackgroundSwitches = {"--disable-background-timer-throttling",
                                                             "--disable-backgrounding-occluded-windows",
                                                             "--disable-renderer-backgrounding"};

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

struct Action {
  const char* name;
  std::string args;
};

}  // namespace

int main() {
  ::setenv("BRINDLECREST_LOG", "warn", 0);
  if (!testing::chromium_binary()) {
    std::puts("no chromium binary; nothing measured");
    return 0;
  }
  testing::LoopbackHttpServer site([](const std::string&) {
    testing::LoopbackHttpServer::Response r;
    r.content_type = "text/html; charset=utf-8";
    r.body = kPage;
    return r;
  });
  testing::FakeProxy proxy(testing::FakeProxy::Kind::Socks5, "", "");
  std::vector<std::string> args = {"--proxy-server=socks5://127.0.0.1:" + std::to_string(proxy.port())};
  args.insert(args.end(), kDesktopBackgroundSwitches.begin(), kDesktopBackgroundSwitches.end());
  testing::DevToolsBrowser browser(std::chrono::seconds(30), {}, args);
  if (browser.port() == 0) {
    std::puts("browser did not start; nothing measured");
    return 1;
  }
  testing::TempDir data;
  {
    auto db = brindlecrest::app::open_database(brindlecrest::platform::AppPaths(data.path()));
    if (!db || !brindlecrest::storage::browser_endpoints::publish(*db, kProfile, browser.port(),
                                                                  static_cast<std::uint32_t>(browser.pid()))) {
      std::puts("could not publish the browser");
      return 1;
    }
  }
  brindlecrest::core::async::Runtime rt(
      brindlecrest::core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4, .name = "bench"});
  // One call's time; a failed call ends the benchmark, since its figure would mean nothing.
  const auto call = [&](const char* tool, const std::string& arguments) -> double {
    auto req = json::parse(
        fmt::format(R"({{"id":1,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", tool, arguments));
    const auto t0 = Clock::now();
    auto reply = testing::block_on(rt, brindlecrest::mcp::server::handle_request(std::move(*req), data.path()));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto& result = (*reply)["result"];
    if (result.get_bool("isError").value_or(true)) {
      const std::string text(result["content"].at(0)->get_string("text").value_or(""));
      std::printf("%s failed: %.400s\n", tool, text.c_str());
      std::exit(1);
    }
    return ms;
  };
  const std::string profile = fmt::format(R"("profile_id":"{}")", kProfile);
  call("brindlecrest_navigate", fmt::format(R"({{{},"url":"http://work.test:{}/work"}})", profile, site.port()));
  const std::vector<Action> actions = {
      {"click", fmt::format(R"({{{},"action_type":"click","selector":"#go"}})", profile)},
      {"hover", fmt::format(R"({{{},"action_type":"hover","selector":"#menu"}})", profile)},
      {"type", fmt::format(R"({{{},"action_type":"type","selector":"#who","text":"Ada"}})", profile)},
      {"scroll", fmt::format(R"({{{},"action_type":"scroll","delta_y":400}})", profile)},
  };
  const auto measure = [&](const Action& a) {
    std::vector<double> times;
    for (int i = 0; i < kWarmups + kRuns; ++i) {
      const double ms = call("brindlecrest_execute_action", a.args);
      if (i >= kWarmups) times.push_back(ms);
    }
    return median(times);
  };

  std::printf("load before: %s\n", testing::load_average().c_str());
  std::vector<double> front;
  for (const auto& a : actions) front.push_back(measure(a));

  // The person opens a tab of their own, which comes in front of the assistant's.
  auto person = rt.block_on(brindlecrest::browser::cdp::CdpClient::connect_browser(browser.port(), 4));
  if (!person || !*person) {
    std::puts("could not reach the browser as the person");
    return 1;
  }
  json::Value mine = json::Value::empty_object();
  mine.set("url", json::Value(fmt::format("http://work.test:{}/mine", site.port())));
  auto tab = rt.block_on((**person)->send("Target.createTarget", std::move(mine)));
  if (!tab || !*tab) {
    std::puts("could not open the person's tab");
    return 1;
  }
  std::vector<double> back;
  for (const auto& a : actions) back.push_back(measure(a));

  std::printf("browser %s, switches of the desktop's browsers, %d calls of each kind after %d warm-ups\n",
              testing::chromium_binary()->string().c_str(), kRuns, kWarmups);
  for (std::size_t i = 0; i < actions.size(); ++i)
    std::printf("%-6s p50 in front %.1f ms, in the background %.1f ms, ratio %.2f\n", actions[i].name, front[i],
                back[i], back[i] / front[i]);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const double ratio = back[i] / front[i];
    const bool ok = ratio <= 2.0;
    std::printf("goal %s in the background over in front: %.2f (goal <= 2.0) %s\n", actions[i].name, ratio,
                ok ? "met" : "MISSED");
  }
  std::printf("load after: %s\n", testing::load_average().c_str());
  brindlecrest::mcp::tools::close_page_sessions();
  (**person)->shutdown();
  return 0;
}
