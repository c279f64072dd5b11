// Time from "Target.createTarget" to the new page resumed with every protection command answered,
// on a real headless browser, median over many pages. Also, with the whole guard attached, the time
// from creating a page straight at a loopback address to its first request reaching the server
// (the request waits for the page's set-up). Last line: the first median in milliseconds.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/fingerprint_guard.hpp"
#include "browser/guard/guard_state.hpp"
#include "browser/guard/overrides.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/guard/target_setup.hpp"
#include "browser/launch/identity.hpp"
#include "browser/launch/launcher.hpp"
#include "browser/launch/tests/launch_support.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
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

// Answers every request with an empty page and notes when each path first arrived.
class ArrivalServer {
 public:
  ArrivalServer() : http_([this](const std::string& req) { return note(req); }) {}
  std::string url(const std::string& path) const { return http_.url(path); }
  std::optional<Clock::time_point> arrival(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = arrivals_.find(path);
    return it == arrivals_.end() ? std::nullopt : std::optional<Clock::time_point>(it->second);
  }

 private:
  brindlecrest::testing::LoopbackHttpServer::Response note(const std::string& req) {
    const auto at = Clock::now();
    const auto sp = req.find(' ');
    const auto sp2 = sp == std::string::npos ? sp : req.find(' ', sp + 1);
    if (sp2 != std::string::npos) {
      std::lock_guard lock(mu_);
      arrivals_.emplace(req.substr(sp + 1, sp2 - sp - 1), at);
    }
    return {};
  }

  mutable std::mutex mu_;
  std::map<std::string, Clock::time_point> arrivals_;
  brindlecrest::testing::LoopbackHttpServer http_;  // last: its thread stops before the map goes
};

// Pages created straight at the server's address; `prefix` keeps the runs' paths apart.
boost::asio::awaitable<std::vector<double>> measure_first_requests(std::uint16_t port, const ArrivalServer& server,
                                                                   std::string prefix) {
  std::vector<double> samples;
  auto connected = co_await cdp::CdpClient::connect_browser(port, 10);
  if (!connected) co_return samples;
  auto client = *connected;
  for (int i = 0; i < kPages; ++i) {
    const std::string path = prefix + std::to_string(i);
    const auto t0 = Clock::now();
    cdp::Json create = cdp::Json::empty_object();
    create.set("url", server.url(path));
    auto created = co_await client->send("Target.createTarget", std::move(create));
    if (!created) break;
    std::optional<Clock::time_point> at;
    for (int wait = 0; wait < 1000 && !(at = server.arrival(path)); ++wait) {
      co_await core::async::sleep_for(std::chrono::milliseconds(1));
    }
    if (!at) break;
    samples.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
    cdp::Json close = cdp::Json::empty_object();
    close.set("targetId", *cdp::string_of(created->find("targetId")));
    auto closed = co_await client->send("Target.closeTarget", std::move(close));
    (void)closed;
  }
  client->shutdown();
  co_return samples;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  launch::ChromiumLauncher launcher;
  auto owned = launch::testing::launch_owned(launcher, [&] {
    auto s = launch::testing::headless_test_settings(dir.path(), "guard-bench");
    s.fingerprint = fp;
    return s;
  });
  if (!owned) {
    fmt::print(stderr, "launch failed: {}\n", owned.error().display());
    return 1;
  }
  const std::uint16_t port = owned->port;
  auto& launched = owned->launched;
  core::async::Runtime rt(
      core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "guard-bench"});
  auto samples = rt.block_on(measure(port, fp));
  ArrivalServer server;
  // First alone, then with the whole guard attached, which holds each first request for the set-up.
  auto free = rt.block_on(measure_first_requests(port, server, "/free-"));
  auto guard = rt.block_on(
      guard::FingerprintGuard::attach_at_launch(port, fp, std::make_shared<guard::ProtectionScriptProvider>(), true));
  std::optional<std::vector<double>> held;
  if (guard && *guard) {
    if (auto r = rt.block_on(measure_first_requests(port, server, "/held-"))) held = std::move(*r);
    (void)rt.block_on((*guard)->shutdown());
  }
  launched.process.kill();
  if (free && held && !free->empty() && !held->empty()) {
    fmt::print(
        "page created at its address to its first request at the server, median: {:.2f} ms alone, "
        "{:.2f} ms with the guard holding it for the page's set-up\n",
        median(*free), median(*held));
  }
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
