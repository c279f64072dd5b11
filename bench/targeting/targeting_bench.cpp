// Resolution of stored element targets on a page of 10,000 elements, tier by tier (p50 and p99
// of 200 lookups of different elements), and a 20-character type_text with humanized timing
// off, ours and playwright-core's (locator(...).boundingBox(), locator.pressSequentially) on the
// same browser and page, taking turns round by round (when `npm ci` has been run in this folder).
// The two clients' figures move a lot from one round to the next on a shared machine; each goal
// compares the median over the rounds of ours over theirs in the same round.
// Last line: our CSS and XPath p50 over playwright's, and our typing p50 over theirs.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/target_resolver.hpp"
#include "browser/targeting/typing.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/loopback_http.hpp"

namespace cdp = brindlecrest::browser::cdp;
namespace targeting = brindlecrest::browser::targeting;
namespace async = brindlecrest::core::async;
namespace proto = brindlecrest::proto;
using Clock = std::chrono::steady_clock;
using brindlecrest::core::Result;
using brindlecrest::browser::BrowserError;

namespace {

constexpr int kRows = 5000;  // a row is a div and its button: 10,000 elements
constexpr int kLookups = 200;
constexpr int kTypings = 100;
constexpr int kRounds = 5;
constexpr std::string_view kText = "hello world 12345 ab";  // 20 characters
constexpr std::string_view kPath = "/big.html";

struct Stats {
  double p50_us = 0;
  double p99_us = 0;
};

Stats stats(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return {xs[xs.size() / 2], xs[std::min(xs.size() - 1, xs.size() * 99 / 100)]};
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string big_page() {
  std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><title>big</title></head><body>";
  out += "<input id=\"field\" type=\"text\">";
  for (int i = 0; i < kRows - 1; ++i) {
    out += fmt::format(
        "<div class=\"row\"><button class=\"item\" data-row=\"{0}\" data-testid=\"t-{0}\" id=\"item-{0}\">Item {0}</button></div>",
        i);
  }
  return out + "</body></html>";
}

// One lookup tier: the target of row i.
struct Tier {
  const char* name;
  proto::TargetDefinition (*target)(int row);
};

proto::TargetDefinition css(int row) {
  proto::TargetDefinition t;
  t.primary_selector = fmt::format("button.item[data-row=\"{}\"]", row);
  return t;
}
proto::TargetDefinition xpath(int row) {
  proto::TargetDefinition t;
  t.primary_selector = fmt::format("//button[@data-row=\"{}\"]", row);
  return t;
}
proto::TargetDefinition test_id(int row) {
  proto::TargetDefinition t;
  t.primary_selector = fmt::format("[data-testid=\"t-{}\"]", row);
  return t;
}
proto::TargetDefinition fallback(int row) {
  proto::TargetDefinition t;
  t.primary_selector = fmt::format("#renamed-{}", row);
  t.fallback_xpath = fmt::format("//*[@id=\"item-{}\"]", row);
  return t;
}
proto::TargetDefinition anchor(int row) {
  proto::TargetDefinition t;
  t.primary_selector = fmt::format("#renamed-{}", row);
  t.semantic_anchor = proto::SemanticAnchor{"button", fmt::format("Item {}", row), "", "", std::nullopt, ""};
  return t;
}

constexpr Tier kTiers[] = {
    {"css", css}, {"xpath", xpath}, {"test id", test_id}, {"fallback xpath", fallback}, {"semantic anchor", anchor},
};

struct Ours {
  std::vector<Stats> tiers;
  Stats typing;
};

boost::asio::awaitable<Result<Ours, BrowserError>> run_ours(std::shared_ptr<cdp::CdpClient> client,
                                                            std::vector<int> rows) {
  Ours out;
  for (const Tier& tier : kTiers) {
    for (int i = 0; i < 20; ++i) {
      const auto warm = tier.target(rows[i]);
      auto p = co_await targeting::resolve_target(client, warm);
      if (!p) co_return brindlecrest::core::Err(std::move(p).error());
    }
    std::vector<double> times;
    for (int row : rows) {
      const auto target = tier.target(row);
      const auto t0 = Clock::now();
      auto p = co_await targeting::resolve_target(client, target);
      times.push_back(us(Clock::now() - t0));
      if (!p) co_return brindlecrest::core::Err(std::move(p).error());
    }
    out.tiers.push_back(stats(std::move(times)));
  }
  std::vector<double> typing;
  for (int i = 0; i < kTypings + 5; ++i) {
    auto cleared = co_await cdp::evaluate(client, "(() => { const f = document.getElementById('field'); f.value = ''; f.focus(); })()");
    if (!cleared) co_return brindlecrest::core::Err(std::move(cleared).error());
    const auto t0 = Clock::now();
    auto typed = co_await targeting::type_text(client, kText, 10, targeting::Pace::kImmediate);
    if (i >= 5) typing.push_back(us(Clock::now() - t0));
    if (!typed) co_return brindlecrest::core::Err(std::move(typed).error());
  }
  auto value = co_await cdp::evaluate(client, "document.getElementById('field').value");
  if (!value || value->as_string() != kText) {
    co_return brindlecrest::core::Err(BrowserError::invalid_input("the field does not hold the typed text"));
  }
  out.typing = stats(std::move(typing));
  co_return out;
}

struct Theirs {
  Stats css, xpath, typing;
};

std::optional<Theirs> run_theirs(std::uint16_t port, const std::vector<int>& rows) {
  const std::filesystem::path dir = BC_TARGETING_BENCH_DIR;
  if (!std::filesystem::exists(dir / "node_modules" / "playwright-core")) return std::nullopt;
  std::string list;
  for (int r : rows) list += (list.empty() ? "" : ",") + std::to_string(r);
  const std::string cmd = fmt::format("cd '{}' && node playwright_bench.mjs {} '{}' '{}' '{}' {} 2>&1", dir.string(), port,
                                      kPath, list, kText, kTypings);
  auto printed = brindlecrest::testing::command_output(cmd);
  if (!printed) return std::nullopt;
  const auto at = printed->rfind("{\"css_p50\"");
  auto v = brindlecrest::core::json::parse(at == std::string::npos ? "" : std::string_view(*printed).substr(at));
  if (!v || v->get_string("typed") != kText) {
    std::printf("playwright-core gave no figures: %s\n", printed->c_str());
    return std::nullopt;
  }
  auto get = [&](const char* k) { return v->get_f64(k).value_or(0); };
  return Theirs{{get("css_p50"), get("css_p99")}, {get("xpath_p50"), get("xpath_p99")}, {get("type_p50"), get("type_p99")}};
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

void goal(const char* what, double ratio) {
  std::printf("goal %s: %.2f (goal <= 1.0) %s\n", what, ratio, ratio <= 1.0 ? "met" : "MISSED");
}

}  // namespace

int main() {
  // Per-lookup debug lines would measure the console, not the lookups.
  ::setenv("BRINDLECREST_LOG", "warn", 0);
  if (!brindlecrest::testing::chromium_binary()) {
    std::puts("no chromium binary; nothing measured");
    return 0;
  }
  const std::string page = big_page();
  brindlecrest::testing::LoopbackHttpServer server([&](const std::string& request) {
    brindlecrest::testing::LoopbackHttpServer::Response r;
    if (!brindlecrest::testing::LoopbackHttpServer::is_get(request, std::string(kPath))) r.status = 404;
    else r.body = page;
    return r;
  });
  brindlecrest::testing::DevToolsBrowser browser;
  if (browser.port() == 0) {
    std::puts("browser did not start; nothing measured");
    return 1;
  }
  const std::string load_before = brindlecrest::testing::load_average();
  async::Runtime rt(async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "bench"});
  auto target = rt.block_on(cdp::connect_page(browser.port(), browser.pid(), 40));
  if (!target || !*target) {
    std::puts("could not reach the page");
    return 1;
  }
  const auto client = (*target)->client;
  const std::string url = server.url(std::string(kPath));
  (void)rt.block_on(cdp::navigate(client, url));
  for (int i = 0; i < 200; ++i) {
    auto n = rt.block_on(cdp::evaluate(client, "document.readyState === 'complete' && document.querySelectorAll('*').length"));
    if (n && *n && (*n)->as_u64()) {
      std::printf("page: %llu elements\n", static_cast<unsigned long long>(*(*n)->as_u64()));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::vector<int> rows(kRows - 1);
  for (int i = 0; i < kRows - 1; ++i) rows[i] = i;
  std::mt19937 gen(20261227);
  std::shuffle(rows.begin(), rows.end(), gen);
  rows.resize(kLookups);

  std::vector<std::vector<double>> our_p50(std::size(kTiers));
  std::vector<double> our_typing, their_css, their_xpath, their_typing;
  std::vector<double> css_ratios, xpath_ratios, typing_ratios;  // ours over theirs, round by round
  for (int round = 0; round < kRounds; ++round) {
    auto ours = rt.block_on(run_ours(client, rows));
    if (!ours || !*ours) {
      std::printf("our run failed: %s\n", ours ? (*ours).error().display().c_str() : "task failed");
      return 1;
    }
    const Ours& o = **ours;
    std::printf("round %d ours:", round + 1);
    for (std::size_t t = 0; t < std::size(kTiers); ++t) {
      std::printf(" %s p50 %.0f us p99 %.0f us;", kTiers[t].name, o.tiers[t].p50_us, o.tiers[t].p99_us);
      our_p50[t].push_back(o.tiers[t].p50_us);
    }
    std::printf(" type_text p50 %.0f us p99 %.0f us\n", o.typing.p50_us, o.typing.p99_us);
    our_typing.push_back(o.typing.p50_us);
    if (auto theirs = run_theirs(browser.port(), rows)) {
      std::printf("round %d playwright: css p50 %.0f us p99 %.0f us; xpath p50 %.0f us p99 %.0f us; "
                  "pressSequentially p50 %.0f us p99 %.0f us\n",
                  round + 1, theirs->css.p50_us, theirs->css.p99_us, theirs->xpath.p50_us, theirs->xpath.p99_us,
                  theirs->typing.p50_us, theirs->typing.p99_us);
      their_css.push_back(theirs->css.p50_us);
      their_xpath.push_back(theirs->xpath.p50_us);
      their_typing.push_back(theirs->typing.p50_us);
      css_ratios.push_back(o.tiers[0].p50_us / theirs->css.p50_us);
      xpath_ratios.push_back(o.tiers[1].p50_us / theirs->xpath.p50_us);
      typing_ratios.push_back(o.typing.p50_us / theirs->typing.p50_us);
      std::printf("round %d ours over playwright (p50): css %.2f, xpath %.2f, typing %.2f\n", round + 1,
                  css_ratios.back(), xpath_ratios.back(), typing_ratios.back());
    }
  }
  browser.stop();
  std::printf("load average before: %s, after: %s\n", load_before.c_str(), brindlecrest::testing::load_average().c_str());
  std::printf("median of the rounds' p50 (ours):");
  for (std::size_t t = 0; t < std::size(kTiers); ++t) std::printf(" %s %.0f us;", kTiers[t].name, median(our_p50[t]));
  std::printf(" type_text %.0f us\n", median(our_typing));
  if (their_css.empty()) {
    std::puts("playwright-core not installed (run `npm ci` in bench/targeting); our figures only");
    return 0;
  }
  const double css_ratio = median(css_ratios);
  const double xpath_ratio = median(xpath_ratios);
  const double typing_ratio = median(typing_ratios);
  std::printf("median of the rounds' p50 (playwright): css %.0f us; xpath %.0f us; pressSequentially %.0f us\n",
              median(their_css), median(their_xpath), median(their_typing));
  goal("css tier p50 over playwright boundingBox (median of rounds)", css_ratio);
  goal("xpath tier p50 over playwright boundingBox (median of rounds)", xpath_ratio);
  goal("20-character type_text p50 over playwright pressSequentially (median of rounds)", typing_ratio);
  std::printf("ours over playwright (p50, median of rounds): css %.2f, xpath %.2f, typing %.2f\n", css_ratio, xpath_ratio,
              typing_ratio);
  return 0;
}
