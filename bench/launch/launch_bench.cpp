// Launch-to-first-page-ready for a fresh and for a reused profile folder: our launcher (with the
// owned-browser check the process manager runs after it) against puppeteer-core's launch, on the
// same browser binary and the same folders, alternating runs. Last lines: a goal per case.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/debug_address.hpp"
#include "browser/cdp/debug_http.hpp"
#include "browser/cdp/discovery.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/launch/tests/launch_support.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
using namespace brindlecrest;
using namespace brindlecrest::browser;
using Clock = std::chrono::steady_clock;
using browser::launch::testing::run_sync;

namespace {

constexpr int kRuns = 5;


asio::awaitable<bool> first_page_ready(std::uint16_t port) {
  auto page = co_await cdp::CdpClient::discover_page_target(port, 1);
  if (!page) co_return false;
  cdp::Json params = cdp::Json::empty_object();
  params.set("expression", "document.readyState");
  params.set("returnByValue", true);
  auto r = co_await (*page)->send("Runtime.evaluate", std::move(params));
  co_return static_cast<bool>(r);
}

struct OurRun {
  double total_ms = 0;
  double launch_ms = 0;  // the launch call itself, early-exit watch included
};

std::optional<OurRun> ours(const std::filesystem::path& exe, const std::filesystem::path& dir) {
  launch::ChromiumLauncher launcher;
  launch::BrowserLaunchSettings s;
  s.profile_id = "bench";
  s.user_data_dir = dir;
  s.executable_path = exe;
  s.headless = true;
  s.extra_args = {"--disable-background-networking", "--disable-component-update", "--disable-quic"};
  auto port = launch::reserve_debug_port();
  if (!port) return std::nullopt;
  s.debug_port = *port;
  const auto t0 = Clock::now();
  auto launched = launcher.launch(std::move(s));
  if (!launched) {
    std::printf("launch failed: %s\n", launched.error().display().c_str());
    return std::nullopt;
  }
  const auto t_launch = Clock::now();
  const auto pid = *launched->process.id();
  // The port answers once the browser is up; the owned check then confirms it is ours.
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    auto owned = run_sync(cdp::verify_browser_pid(*port, pid, {}));
    if (owned && *owned == cdp::Ownership::kConfirmed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ready = run_sync(first_page_ready(*port));
  const auto t1 = Clock::now();
  if (!ready) return std::nullopt;
  launched->process.kill();
  return OurRun{std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t_launch - t0).count()};
}

std::optional<double> theirs(const std::filesystem::path& exe, const std::filesystem::path& dir) {
  const std::string cmd = fmt::format("cd '{}' && node puppeteer_launch.mjs '{}' '{}' 2>&1", BC_LAUNCH_BENCH_DIR,
                                      exe.string(), dir.string());
  auto printed = brindlecrest::testing::command_output(cmd);
  if (!printed) return std::nullopt;
  const std::string& out = *printed;
  const auto at = out.find("{\"ms\":");
  if (at == std::string::npos) {
    std::printf("puppeteer run gave no result: %s\n", out.c_str());
    return std::nullopt;
  }
  return std::strtod(out.c_str() + at + 6, nullptr);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto exe = brindlecrest::testing::chromium_binary();
  if (!exe) {
    std::puts("no chromium binary");
    return 1;
  }
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  const bool have_peer =
      std::filesystem::exists(std::filesystem::path(BC_LAUNCH_BENCH_DIR) / "node_modules" / "puppeteer-core");
  if (!have_peer) std::puts("puppeteer-core not installed (run `npm ci` in bench/launch); our figures only");

  std::vector<double> our_fresh, our_reused, our_launch_call, peer_fresh, peer_reused;
  brindlecrest::testing::TempDir ours_reused_dir, peer_reused_dir;
  // Warm the page cache and both folders once before timing.
  (void)ours(*exe, ours_reused_dir / "profile");
  if (have_peer) (void)theirs(*exe, peer_reused_dir / "profile");
  for (int i = 0; i < kRuns; ++i) {
    brindlecrest::testing::TempDir fresh_ours, fresh_peer;
    if (auto r = ours(*exe, fresh_ours / "profile")) {
      our_fresh.push_back(r->total_ms);
      our_launch_call.push_back(r->launch_ms);
    }
    if (have_peer)
      if (auto r = theirs(*exe, fresh_peer / "profile")) peer_fresh.push_back(*r);
    if (auto r = ours(*exe, ours_reused_dir / "profile")) our_reused.push_back(r->total_ms);
    if (have_peer)
      if (auto r = theirs(*exe, peer_reused_dir / "profile")) peer_reused.push_back(*r);
  }

  std::printf(
      "ours       fresh: median %.0f ms | reused: median %.0f ms | launch call alone (250 ms exit watch): %.0f ms\n",
      median(our_fresh), median(our_reused), median(our_launch_call));
  if (!have_peer || peer_fresh.empty() || peer_reused.empty()) {
    std::puts("goal launch to first page against puppeteer, fresh folder: not measured (goal <= 1.0) MISSED");
    std::puts("goal launch to first page against puppeteer, reused folder: not measured (goal <= 1.0) MISSED");
    return 2;
  }
  std::printf("puppeteer  fresh: median %.0f ms | reused: median %.0f ms\n", median(peer_fresh), median(peer_reused));
  const double fresh = median(our_fresh) / median(peer_fresh);
  const double reused = median(our_reused) / median(peer_reused);
  std::printf("goal launch to first page against puppeteer, fresh folder (ours/theirs): %.2f (goal <= 1.0) %s\n", fresh,
              fresh <= 1.0 ? "met" : "MISSED");
  std::printf("goal launch to first page against puppeteer, reused folder (ours/theirs): %.2f (goal <= 1.0) %s\n",
              reused, reused <= 1.0 ? "met" : "MISSED");
  return fresh <= 1.0 && reused <= 1.0 ? 0 : 2;
}
