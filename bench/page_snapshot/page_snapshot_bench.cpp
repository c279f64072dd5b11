// Page snapshot capture on three fixture pages (small, a table of about 5,000 element nodes, a
// form-heavy page): p50 time of a capture and the size of its rendered text, ours beside
// playwright-core's locator('body').ariaSnapshot() on the same page of the same browser, taking
// turns round by round (when `npm ci` has been run in this folder). Each goal compares the median
// over the rounds of our p50 over theirs in the same round.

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
#include <thread>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/loopback_http.hpp"

namespace cdp = brindlecrest::browser::cdp;
namespace async = brindlecrest::core::async;
using brindlecrest::browser::page_snapshot::PageSnapshot;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCaptures = 40;
constexpr int kRounds = 3;
constexpr const char* kPages[] = {"/small.html", "/table.html", "/form.html"};

std::string read_fixture(const std::string& path) {
  std::ifstream in(std::string(BC_PAGE_SNAPSHOT_FIXTURES) + path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

struct Figure {
  double p50_us = 0;
  std::size_t bytes = 0;
};

std::optional<Figure> ours(async::Runtime& rt, const std::shared_ptr<cdp::CdpClient>& client) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < kCaptures + 3; ++i) {
    const auto t0 = Clock::now();
    auto s = rt.block_on(PageSnapshot::capture(client, 120, 4000));
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!s || !*s) {
      std::printf("capture failed: %s\n", s ? (*s).error().display().c_str() : "runtime");
      return std::nullopt;
    }
    bytes = PageSnapshot::render_text(**s).size();
    if (i >= 3) times.push_back(us);
  }
  return Figure{median(times), bytes};
}

std::optional<Figure> theirs(std::uint16_t port, const char* path) {
  const std::filesystem::path dir = BC_PAGE_SNAPSHOT_BENCH_DIR;
  if (!std::filesystem::exists(dir / "node_modules" / "playwright-core")) return std::nullopt;
  const std::string cmd =
      fmt::format("cd '{}' && node aria_snapshot.mjs {} {} '{}' 2>&1", dir.string(), port, kCaptures, path);
  auto printed = brindlecrest::testing::command_output(cmd);
  if (!printed) return std::nullopt;
  const auto at = printed->rfind("{\"pages\"");
  auto v = brindlecrest::core::json::parse(at == std::string::npos ? "" : std::string_view(*printed).substr(at));
  const auto* pages = v ? v->find("pages") : nullptr;
  const auto* one = pages ? pages->find(path) : nullptr;
  if (!one) {
    std::printf("playwright-core gave no figures: %s\n", printed->c_str());
    return std::nullopt;
  }
  return Figure{one->get_f64("p50").value_or(0), static_cast<std::size_t>(one->get_u64("bytes").value_or(0))};
}

}  // namespace

int main() {
  ::setenv("BRINDLECREST_LOG", "warn", 0);
  if (!brindlecrest::testing::chromium_binary()) {
    std::puts("no chromium binary; nothing measured");
    return 0;
  }
  brindlecrest::testing::LoopbackHttpServer server([](const std::string& request) {
    brindlecrest::testing::LoopbackHttpServer::Response r;
    for (const char* p : kPages) {
      if (brindlecrest::testing::LoopbackHttpServer::is_get(request, p)) {
        r.body = read_fixture(p);
        r.content_type = "text/html; charset=utf-8";
        return r;
      }
    }
    r.status = 404;
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser;
  if (browser.port() == 0) {
    std::puts("browser did not start; nothing measured");
    return 1;
  }
  std::printf("load before: %s\n", brindlecrest::testing::load_average().c_str());
  async::Runtime rt(async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "bench"});
  auto target = rt.block_on(cdp::connect_page(browser.port(), browser.pid(), 40));
  if (!target || !*target) {
    std::puts("could not reach the page");
    return 1;
  }
  const auto client = (*target)->client;
  bool all_met = true;
  bool compared = true;
  for (const char* path : kPages) {
    (void)rt.block_on(cdp::navigate(client, server.url(path)));
    for (int i = 0; i < 200; ++i) {
      auto done = rt.block_on(cdp::evaluate(client, "document.readyState === 'complete' && location.pathname"));
      if (done && *done && (*done)->as_string() == std::string_view(path)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    auto nodes = rt.block_on(cdp::evaluate(client, "document.querySelectorAll('*').length"));
    std::printf("page %s: %llu element nodes\n", path,
                static_cast<unsigned long long>(nodes && *nodes ? (*nodes)->as_u64().value_or(0) : 0));
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      const auto a = ours(rt, client);
      if (!a) return 1;
      const auto b = theirs(browser.port(), path);
      std::printf("  round %d ours: p50 %.0f us, %zu bytes", round + 1, a->p50_us, a->bytes);
      if (!b) {
        std::puts("; playwright-core not installed (run `npm ci` in bench/page_snapshot)");
        compared = false;
        break;
      }
      std::printf("; ariaSnapshot: p50 %.0f us, %zu bytes; time ratio %.2f, size ratio %.2f\n", b->p50_us, b->bytes,
                  a->p50_us / b->p50_us, static_cast<double>(a->bytes) / static_cast<double>(b->bytes));
      ratios.push_back(a->p50_us / b->p50_us);
    }
    if (!compared) continue;
    const double r = median(ratios);
    const bool met = r <= 1.0;
    all_met = all_met && met;
    std::printf("goal capture time over ariaSnapshot on %s (median of rounds): %.2f (goal <= 1.0) %s\n", path, r,
                met ? "met" : "MISSED");
  }
  std::printf("load after: %s\n", brindlecrest::testing::load_average().c_str());
  return 0;
}
