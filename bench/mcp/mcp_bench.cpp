// The tool server as an outside assistant meets it: through the protocol's own client over
// stdio, a page snapshot call and a click call on a fixture shop page (p50 of 50 each), and the
// whole task of an assistant (open the shop, follow its Account link by the snapshot, fill and
// send the account form, read the answer; p50 of 10), beside @playwright/mcp doing the same on
// the same page bytes with the same Chromium binary, turn by turn in one node script
// (mcp_bench.mjs, after `npm ci` in this folder).
// Our side reads a browser that this program starts and publishes for a profile the way the
// desktop does; the other launches its own. Also printed, without a goal: starting each server
// and its first call, which for us includes finding and connecting to the browser, and for
// @playwright/mcp launching it.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/agent/page_driver.hpp"
#include "app/assistant_fence.hpp"
#include "app/database_open.hpp"
#include "browser/cdp/page.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "platform/app_paths.hpp"
#include "storage/browser_endpoints.hpp"
#include "support/fake_proxy.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace json = brindlecrest::core::json;
namespace testing = brindlecrest::testing;

namespace {

constexpr int kRuns = 50;
constexpr int kTaskRuns = 10;
constexpr const char* kProfile = "bench-shop";

// The form the task fills: where the shop's Account link leads.
constexpr const char* kAccountPage = R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Your account — Fieldhouse Supply</title></head><body>
<header><a href="/shop">Fieldhouse Supply</a></header>
<main><h1>Create your account</h1>
<form method="post" action="/account">
<p><label for="full-name">Full name</label> <input id="full-name" name="name" autocomplete="name"></p>
<p><label for="mail">Email</label> <input id="mail" name="email" type="email"></p>
<p><label><input type="checkbox" name="news"> Send me the newsletter</label></p>
<p><button type="submit">Create account</button></p>
</form></main></body></html>)";

// The value of `key` in a form body.
std::string form_value(std::string_view body, std::string_view key) {
  for (std::size_t at = 0; at <= body.size();) {
    const auto amp = body.find('&', at);
    const auto pair = body.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    if (const auto eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == key)
      return brindlecrest::core::percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return {};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double num(const json::Value& side, const char* key) { return side.get_f64(key).value_or(0); }

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

// Where a page call's time goes, measured here on the same browser the way the tool server
// spends it: a fresh DevTools connection to the page, then the snapshot.
void breakdown(std::uint16_t port, std::uint32_t pid) {
  namespace cdp = brindlecrest::browser::cdp;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const brindlecrest::app::agent::CdpBrowser::Limits limits;
  brindlecrest::core::async::Runtime rt(
      brindlecrest::core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "bench"});
  std::vector<double> connects, captures;
  for (int i = 0; i < kRuns + 3; ++i) {
    auto t0 = Clock::now();
    auto target = rt.block_on(cdp::connect_page(port, pid, 4));
    const double connect = ms(t0);
    if (!target || !*target) {
      std::puts("breakdown: could not reach the page");
      return;
    }
    t0 = Clock::now();
    auto shot = rt.block_on(brindlecrest::browser::page_snapshot::PageSnapshot::capture(
        (*target)->client, limits.snapshot_elements, limits.snapshot_text));
    const double capture = ms(t0);
    if (!shot || !*shot) {
      std::puts("breakdown: the snapshot failed");
      return;
    }
    if (i >= 3) {
      connects.push_back(connect);
      captures.push_back(capture);
    }
  }
  std::printf("in process on our browser: DevTools connection p50 %.2f ms, snapshot capture p50 %.2f ms\n",
              median(connects), median(captures));
}

// What the fence that holds the assistant's tabs between calls costs a page's loads: the same
// shop page loaded in two background tabs of our browser, one fenced as an assistant's tab is
// (every document held before it goes out and again at its answer) and one not, turn by turn in
// the same runs, each load as the navigate tool waits for it.
void fence_cost(std::uint16_t port, std::uint32_t pid, const std::string& url) {
  namespace cdp = brindlecrest::browser::cdp;
  namespace agent = brindlecrest::app::agent;
  using Clock = std::chrono::steady_clock;
  brindlecrest::core::async::Runtime rt(
      brindlecrest::core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "bench"});
  auto browser = rt.block_on(cdp::CdpClient::connect_browser(port, 4));
  if (!browser || !*browser) {
    std::puts("fence cost: could not reach the browser");
    return;
  }
  struct Tab {
    std::shared_ptr<agent::CdpBrowser> driver;
    std::shared_ptr<cdp::DocumentFence> fence;
    std::vector<double> loads;
  };
  std::vector<Tab> tabs(2);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    cdp::Json params = cdp::Json::empty_object();
    params.set("url", cdp::Json("about:blank"));
    params.set("background", cdp::Json(true));
    auto made = rt.block_on((**browser)->send("Target.createTarget", std::move(params)));
    const std::string target = made && *made ? std::string((**made).get_string("targetId").value_or("")) : "";
    auto page = rt.block_on(cdp::CdpClient::connect_page_target(port, target));
    if (target.empty() || !page || !*page) {
      std::puts("fence cost: could not open a tab");
      return;
    }
    tabs[i].driver = agent::CdpBrowser::create(agent::PageConnection{pid, **page, port});
    if (i == 0) {
      auto fence =
          rt.block_on(brindlecrest::app::open_fence_on(port, pid, target, brindlecrest::app::assistant_fence_rules()));
      if (!fence || !*fence) {
        std::puts("fence cost: could not fence the tab");
        return;
      }
      auto raised = rt.block_on((**fence)->raise());
      if (!raised || !*raised) {
        std::puts("fence cost: could not hold the tab's documents");
        return;
      }
      tabs[i].fence = **fence;
    }
  }
  for (int run = 0; run < kRuns + 3; ++run) {
    for (auto& tab : tabs) {
      const auto t0 = Clock::now();
      auto loaded = rt.block_on(tab.driver->navigate(url, {}));
      const bool navigated = loaded && *loaded;
      auto ready = rt.block_on(tab.driver->wait_for());
      if (!navigated || !ready || !*ready) {
        std::puts("fence cost: a load failed");
        return;
      }
      if (run >= 3) tab.loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  const double fenced = median(tabs[0].loads);
  const double open = median(tabs[1].loads);
  std::printf("page loads between calls, same page, same %d runs: fenced tab p50 %.2f ms, unfenced tab p50 %.2f ms, "
              "fenced over unfenced %.2f\n",
              kRuns, fenced, open, open > 0 ? fenced / open : 0);
  for (auto& tab : tabs)
    if (tab.fence) tab.fence->close();
  (**browser)->shutdown();
}

bool goal(const char* what, double value, double limit) {
  const bool met = value <= limit;
  std::printf("goal %s: %.2f (goal <= %.1f) %s\n", what, value, limit, met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main() {
  ::setenv("BRINDLECREST_LOG", "warn", 0);
  const auto chrome = testing::chromium_binary();
  if (!chrome) {
    std::puts("no chromium binary; nothing measured");
    return 0;
  }
  const std::filesystem::path dir = BC_MCP_BENCH_DIR;
  if (!std::filesystem::exists(dir / "node_modules" / "@playwright" / "mcp")) {
    std::puts("@playwright/mcp not installed (run `npm ci` in bench/mcp); nothing measured");
    return 0;
  }
  const std::string page = read_file(dir / "fixture.html");
  testing::LoopbackHttpServer site([&page](const std::string& request, const std::string& body) {
    testing::LoopbackHttpServer::Response r;
    r.content_type = "text/html; charset=utf-8";
    if (testing::LoopbackHttpServer::is_get(request, "/shop")) {
      r.body = page;
    } else if (testing::LoopbackHttpServer::is_get(request, "/account")) {
      r.body = kAccountPage;
    } else if (request.starts_with("POST /account ")) {
      r.body = "<!doctype html><title>Account created</title><h1>Welcome</h1><p>Account created for " +
               form_value(body, "name") + " (" + form_value(body, "email") + ").</p><p><a href=\"/shop\">Shop</a></p>";
    } else {
      r.status = 404;
    }
    return r;
  });
  testing::TempDir data;
  // The pages stand under a name of the public web, as an assistant's are (the tool server opens
  // nothing on this computer, nor a page served from it): both browsers reach them through a
  // SOCKS5 proxy on the loopback, as a profile reaches the web through its proxy.
  testing::FakeProxy proxy(testing::FakeProxy::Kind::Socks5, "", "");
  testing::DevToolsBrowser browser(std::chrono::seconds(30), {},
                                   {"--proxy-server=socks5://127.0.0.1:" + std::to_string(proxy.port())});
  if (browser.port() == 0) {
    std::puts("browser did not start; nothing measured");
    return 1;
  }
  {
    auto db = brindlecrest::app::open_database(brindlecrest::platform::AppPaths(data.path()));
    if (!db || !brindlecrest::storage::browser_endpoints::publish(*db, kProfile, browser.port(),
                                                                  static_cast<std::uint32_t>(browser.pid()))) {
      std::puts("could not publish the browser");
      return 1;
    }
  }

  std::printf("load before: %s\n", testing::load_average().c_str());
  const std::string cmd = fmt::format(
      "cd '{}' && node mcp_bench.mjs --server '{}' --data-dir '{}' --profile {} --url '{}' --chrome '{}' --runs {} "
      "--task-runs {} 2>&1",
      dir.string(), BC_MCP_SERVER, data.path().string(), kProfile,
      "http://shop.test:" + std::to_string(site.port()) + "/shop", chrome->string(), kRuns, kTaskRuns);
  const auto printed = testing::command_output(cmd);
  const auto at = printed ? printed->rfind("{\"runs\"") : std::string::npos;
  auto v = json::parse(at == std::string::npos ? std::string_view() : std::string_view(*printed).substr(at));
  const auto* figures = v ? v->find("figures") : nullptr;
  const auto* a = figures ? figures->find("brindlecrest-mcp") : nullptr;
  const auto* b = figures ? figures->find("@playwright/mcp") : nullptr;
  if (!a || !b) {
    std::printf("the client script gave no figures:\n%s\n", printed ? printed->c_str() : "(did not run)");
    return 1;
  }

  std::printf("fixture: %zu bytes, %d calls of each kind per server after 3 warm-ups, browser %s\n", page.size(),
              kRuns, chrome->string().c_str());
  for (const auto& [name, side] : {std::pair{"brindlecrest-mcp", a}, std::pair{"@playwright/mcp", b}}) {
    std::printf(
        "%-17s start+handshake %.0f ms, first call (navigate, connecting to the browser) %.0f ms; snapshot p50 "
        "%.2f ms, %.0f bytes; click p50 %.2f ms, %.0f bytes; clicks seen on the page: %s\n",
        name, num(*side, "connect_ms"), num(*side, "first_call_ms"), num(*side, "snapshot_p50_ms"),
        num(*side, "snapshot_bytes"), num(*side, "click_p50_ms"), num(*side, "click_bytes"),
        side->get_bool("clicks_seen").value_or(false) ? "yes" : "NO");
  }
  std::printf("brindlecrest-mcp  a call that needs no browser (profile list) p50 %.2f ms\n", num(*a, "store_call_p50_ms"));
  std::printf("the whole task (open the shop, follow Account by the snapshot, fill and send the form, read the answer), "
              "%d runs each after one warm-up:\n",
              kTaskRuns);
  for (const auto& [name, side] : {std::pair{"brindlecrest-mcp", a}, std::pair{"@playwright/mcp", b}}) {
    std::printf("%-17s %.0f calls (%s), %.0f bytes answered; p50 %.1f ms; answer read: %s\n", name,
                num(*side, "task_calls"), std::string(side->get_string("task_call_list").value_or("")).c_str(),
                num(*side, "task_bytes"), num(*side, "task_p50_ms"),
                side->get_bool("task_done").value_or(false) ? "yes" : "NO");
  }
  if (!a->get_bool("clicks_seen").value_or(false) || !b->get_bool("clicks_seen").value_or(false)) {
    std::puts("a side reported its clicks done but the page does not show them all");
    return 1;
  }
  if (!a->get_bool("task_done").value_or(false) || !b->get_bool("task_done").value_or(false)) {
    std::puts("a side did not read the answer of the form it sent");
    return 1;
  }
  const double snap = num(*a, "snapshot_p50_ms") / num(*b, "snapshot_p50_ms");
  const double click = num(*a, "click_p50_ms") / num(*b, "click_p50_ms");
  const double size = num(*a, "snapshot_bytes") / num(*b, "snapshot_bytes");
  const double task = num(*a, "task_p50_ms") / num(*b, "task_p50_ms");
  std::printf("ratios ours/theirs: snapshot time %.2f, click time %.2f, snapshot size %.2f, whole task time %.2f, calls "
              "%.2f, bytes %.2f\n",
              snap, click, size, task, num(*a, "task_calls") / num(*b, "task_calls"),
              num(*a, "task_bytes") / num(*b, "task_bytes"));
  goal("snapshot call p50 over @playwright/mcp", snap, 1.0);
  goal("click call p50 over @playwright/mcp", click, 1.0);
  goal("snapshot size over @playwright/mcp", size, 1.0);
  breakdown(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  fence_cost(browser.port(), static_cast<std::uint32_t>(browser.pid()),
             "http://shop.test:" + std::to_string(site.port()) + "/shop");
  std::printf("load after: %s\n", testing::load_average().c_str());
  return 0;
}
