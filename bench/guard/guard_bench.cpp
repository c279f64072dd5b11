// Time from "Target.createTarget" to the new page resumed with every protection command answered,
// on a real headless browser, median over many pages. Last line: the median in milliseconds.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/guard_state.hpp"
#include "browser/guard/overrides.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/guard/target_setup.hpp"
#include "browser/launch/identity.hpp"
#include "browser/launch/launcher.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using namespace brindlecrest::browser;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPages = 40;

boost::asio::awaitable<std::vector<double>> measure(std::uint16_t port, launch::FingerprintConfig fp) {
  std::vector<double> samples;
  auto connected = co_await cdp::CdpClient::connect_browser(port, 40);
  if (!connected) {
    fmt::print(stderr, "connect failed: {}\n", connected.error().display());
    co_return samples;
  }
  auto client = *connected;
  auto version = co_await client->send("Browser.getVersion", cdp::Json::empty_object());
  auto parsed = version ? launch::parse_browser_version(*cdp::string_of(version->find("product"))) : std::nullopt;
  if (!parsed) co_return samples;
  auto state = std::make_shared<guard::FingerprintGuardState>();
  state->identity = fp;
  state->user_agent = launch::user_agent_profile(&fp, *parsed, std::nullopt);
  guard::ProtectionScriptProvider provider;
  state->page_scripts = provider.page_scripts(&fp);
  state->worker_scripts = provider.worker_scripts(&fp);
  state->override_user_agent = true;
  state->client = client;

  auto events = client->subscribe();
  auto attached = co_await client->send("Target.setAutoAttach", guard::auto_attach_params());
  if (!attached) co_return samples;
  for (int i = 0; i < kPages; ++i) {
    const auto t0 = Clock::now();
    cdp::Json create = cdp::Json::empty_object();
    create.set("url", std::string("about:blank"));
    auto created = co_await client->send("Target.createTarget", std::move(create));
    if (!created) break;
    const std::string id = *cdp::string_of(created->find("targetId"));
    std::optional<guard::AttachedTarget> target;
    while (!target) {
      auto ready = co_await core::async::wait_any(Clock::now() + std::chrono::seconds(10), events);
      if (!ready) break;
      auto next = events.try_recv();
      if (!next) continue;
      auto t = guard::parse_attached_target(*next);
      if (t && t->target_id == id) target = t;
    }
    if (!target) break;
    auto failures = co_await guard::setup_target(*target, state);
    const auto t1 = Clock::now();
    if (!failures.empty()) fmt::print(stderr, "{} failed\n", failures.front().method);
    samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    cdp::Json close = cdp::Json::empty_object();
    close.set("targetId", id);
    auto closed = co_await client->send("Target.closeTarget", std::move(close));
    (void)closed;
  }
  client->shutdown();
  co_return samples;
}

}  // namespace

int main() {
  if (!brindlecrest::testing::chromium_binary()) {
    std::puts("no chromium binary");
    return 0;
  }
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  brindlecrest::testing::TempDir dir;
  auto fp = launch::generate_fingerprint(0xbe4c'0001ULL, "Windows", 120);
  launch::BrowserLaunchSettings s;
  s.profile_id = "guard-bench";
  s.user_data_dir = dir.path() / "profile";
  s.executable_path = brindlecrest::testing::chromium_binary();
  s.headless = true;
  s.fingerprint = fp;
  s.extra_args = {"--disable-background-networking", "--disable-component-update"};
  auto port = launch::reserve_debug_port();
  if (!port) return 1;
  s.debug_port = *port;
  launch::ChromiumLauncher launcher;
  auto launched = launcher.launch(std::move(s));
  if (!launched) {
    fmt::print(stderr, "launch failed: {}\n", launched.error().display());
    return 1;
  }
  core::async::Runtime rt(core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "guard-bench"});
  auto samples = rt.block_on(measure(*port, fp));
  launched->process.kill();
  if (!samples || samples->empty()) {
    std::puts("no samples");
    return 1;
  }
  auto v = *samples;
  std::sort(v.begin(), v.end());
  fmt::print("pages: {}, min {:.2f} ms, max {:.2f} ms\n", v.size(), v.front(), v.back());
  fmt::print("new page to resumed-and-protected, median: {:.2f} ms\n", v[v.size() / 2]);
  return 0;
}
