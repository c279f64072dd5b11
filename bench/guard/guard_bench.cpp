// Time from "Target.createTarget" to the new page resumed with every protection command answered,
// on a real headless browser, median over many pages. Also, with the whole guard attached, the time
// from creating a page straight at a loopback address to its first request reaching the server
// (the request waits for the page's set-up). Last line: the first median in milliseconds.
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdio>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/fingerprint_guard.hpp"
#include "browser/guard/guard_state.hpp"
#include "browser/guard/overrides.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/guard/target_setup.hpp"
#include "browser/guard/tests/loopback_listener.hpp"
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

// Answers every request with an empty page and notes when each path first arrived.
class ArrivalServer {
 public:
  ArrivalServer() {
    auto listener = guard::testing::listen_on_loopback();
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        const auto n = ::read(c, buf, sizeof buf);
        const auto at = Clock::now();
        std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        const auto sp = req.find(' ');
        const auto sp2 = sp == std::string::npos ? sp : req.find(' ', sp + 1);
        if (sp2 != std::string::npos) {
          std::lock_guard lock(mu_);
          arrivals_.emplace(req.substr(sp + 1, sp2 - sp - 1), at);
        }
        static constexpr char kReply[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::write(c, kReply, sizeof kReply - 1);
        ::close(c);
      }
    });
  }
  ~ArrivalServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::optional<Clock::time_point> arrival(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = arrivals_.find(path);
    return it == arrivals_.end() ? std::nullopt : std::optional<Clock::time_point>(it->second);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Clock::time_point> arrivals_;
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
  ArrivalServer server;
  // First alone, then with the whole guard attached, which holds each first request for the set-up.
  auto free = rt.block_on(measure_first_requests(*port, server, "/free-"));
  auto guard = rt.block_on(guard::FingerprintGuard::attach_at_launch(*port, fp, std::make_shared<guard::ProtectionScriptProvider>()));
  std::optional<std::vector<double>> held;
  if (guard && *guard) {
    if (auto r = rt.block_on(measure_first_requests(*port, server, "/held-"))) held = std::move(*r);
    (void)rt.block_on((*guard)->shutdown());
  }
  launched->process.kill();
  if (free && held && !free->empty() && !held->empty()) {
    fmt::print("page created at its address to its first request at the server, median: {:.2f} ms alone, "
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
