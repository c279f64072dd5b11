// The tool server as an outside assistant meets it: through the protocol's own client over
// stdio, a page snapshot call and a click call on a fixture shop page (p50 of 50 each), beside
// @playwright/mcp doing its snapshot and click on the same page bytes with the same Chromium
// binary, turn by turn in one node script (mcp_bench.mjs, after `npm ci` in this folder).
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
#include "app/database_open.hpp"
#include "browser/cdp/page.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "platform/app_paths.hpp"
#include "storage/browser_endpoints.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace json = brindlecrest::core::json;
namespace testing = brindlecrest::testing;

namespace {

constexpr int kRuns = 50;
constexpr const char* kProfile = "bench-shop";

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
  testing::LoopbackHttpServer site([&page](const std::string& request) {
    testing::LoopbackHttpServer::Response r;
    if (testing::LoopbackHttpServer::is_get(request, "/shop")) {
      r.body = page;
      r.content_type = "text/html; charset=utf-8";
    } else {
      r.status = 404;
    }
    return r;
  });
  testing::TempDir data;
  testing::DevToolsBrowser browser;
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
      "2>&1",
      dir.string(), BC_MCP_SERVER, data.path().string(), kProfile, site.url("/shop"), chrome->string(), kRuns);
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
  if (!a->get_bool("clicks_seen").value_or(false) || !b->get_bool("clicks_seen").value_or(false)) {
    std::puts("a side reported its clicks done but the page does not show them all");
    return 1;
  }
  const double snap = num(*a, "snapshot_p50_ms") / num(*b, "snapshot_p50_ms");
  const double click = num(*a, "click_p50_ms") / num(*b, "click_p50_ms");
  const double size = num(*a, "snapshot_bytes") / num(*b, "snapshot_bytes");
  std::printf("ratios ours/theirs: snapshot time %.2f, click time %.2f, snapshot size %.2f\n", snap, click, size);
  goal("snapshot call p50 over @playwright/mcp", snap, 1.0);
  goal("click call p50 over @playwright/mcp", click, 1.0);
  goal("snapshot size over @playwright/mcp", size, 1.0);
  breakdown(browser.port(), static_cast<std::uint32_t>(browser.pid()));
  std::printf("load after: %s\n", testing::load_average().c_str());
  return 0;
}
