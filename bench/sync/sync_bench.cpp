// Master-to-slave latency of the input synchronizer on real headless browsers: from a click sent
// to the master's page (trusted input, as a person makes it) until each slave's page sees the
// mouse-down, with 1, 5 and 20 slaves; the pointer moves between clicks as a hand moves it. Beside
// it, the same mouse-down dispatched straight to one slave over DevTools: the floor that no
// replay can beat. The machine's load average is printed with every run, since other builds
// share it, and so is the CPU this process used. BENCH_SYNC_ROUNDS=N repeats each run N times
// (the goal takes the worst); BENCH_SYNC_WORKERS=N sizes the runtime; BENCH_SYNC_SLAVES=N
// measures up to N slaves in place of 20, for a shared machine that cannot hold 21 browsers at
// once. Last line: the goal with the most slaves, which it names.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "browser/sync/master_capture.hpp"
#include "browser/sync/session_manager.hpp"
#include "browser/sync/tests/browser_driver.hpp"
#include "core/async/runtime.hpp"
#include "support/command_output.hpp"

using namespace brindlecrest;
namespace bsync = brindlecrest::browser::sync;
namespace cdp = brindlecrest::browser::cdp;
using Clock = std::chrono::steady_clock;
using core::json::Value;
using namespace std::chrono_literals;

namespace {

constexpr int kClicks = 120;
constexpr auto kCadence = 100ms;  // one click every 100 ms
constexpr int kMovesPerClick = 5;
constexpr std::size_t kRuns[] = {1, 5, 20};
constexpr std::size_t kGoalSlaves = 20;
constexpr double kGoalMs = 50.0;

// When each mouse-down reached a page (by its x), seen on the bench's own connection to it.
class Probe {
 public:
  void note(int x, Clock::time_point at) {
    std::lock_guard lock(mu_);
    seen_.emplace(x, at);
  }
  std::optional<Clock::time_point> at(int x) const {
    std::lock_guard lock(mu_);
    auto it = seen_.find(x);
    return it == seen_.end() ? std::nullopt : std::optional(it->second);
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<int, Clock::time_point> seen_;
};

boost::asio::awaitable<void> watch(cdp::EventReceiver events, std::shared_ptr<Probe> probe) {
  for (;;) {
    auto e = co_await events.recv();
    const auto at = Clock::now();
    if (!e) {
      if (e.error().lagged()) continue;
      co_return;
    }
    if (e->method != "Runtime.bindingCalled") continue;
    auto params = cdp::parse_json_text(e->params);
    if (!params || params->get_string("name") != "__probe") continue;
    probe->note(std::atoi(std::string(params->get_string("payload").value_or("")).c_str()), at);
  }
}

bool install_probe(core::async::Runtime& rt, bsync::testing::DrivenBrowser& page) {
  auto probe = [](std::shared_ptr<cdp::CdpClient> p) -> boost::asio::awaitable<bool> {
    auto enabled = co_await p->send("Runtime.enable", Value::empty_object());
    Value binding = Value::empty_object();
    binding.set("name", "__probe");
    auto bound = co_await p->send("Runtime.addBinding", std::move(binding));
    Value eval = Value::empty_object();
    eval.set("expression",
             "addEventListener('mousedown', (e) => __probe(String(Math.round(e.clientX))), true); true");
    auto evaluated = co_await p->send("Runtime.evaluate", std::move(eval));
    co_return enabled && bound && evaluated;
  };
  auto done = rt.block_on(probe(page.page()));
  return done && *done;
}

bool mouse(core::async::Runtime& rt, const std::shared_ptr<cdp::CdpClient>& page, const char* type, double x,
           double y) {
  Value p = Value::empty_object();
  p.set("type", type);
  p.set("x", x);
  p.set("y", y);
  p.set("button", std::string_view(type) == "mouseMoved" ? "none" : "left");
  p.set("buttons", std::string_view(type) == "mousePressed" ? 1 : 0);
  p.set("clickCount", 1);
  auto r = rt.block_on(page->send("Input.dispatchMouseEvent", std::move(p)));
  return r && *r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// CPU seconds this process (the synchronizer and the bench's own probes) has used.
double own_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
  double p50 = 0;
  double p99 = 0;
  std::size_t samples = 0;
  std::size_t lost = 0;
};

// Clicks along a line on `target`, moving there first; each click's latency is the time until
// each probe saw it.
Result clicks(core::async::Runtime& rt, const std::shared_ptr<cdp::CdpClient>& target,
              const std::vector<std::shared_ptr<Probe>>& probes) {
  for (auto& p : probes) p->clear();
  std::map<int, Clock::time_point> sent;
  auto next = Clock::now();
  for (int i = 0; i < kClicks; ++i) {
    const int x = 20 + 5 * i;
    for (int m = 0; m < kMovesPerClick; ++m) {
      (void)mouse(rt, target, "mouseMoved", x - kMovesPerClick + m, 300 + m);
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    sent[x] = Clock::now();
    (void)mouse(rt, target, "mousePressed", x, 300);
    (void)mouse(rt, target, "mouseReleased", x, 300);
    next += kCadence;
    std::this_thread::sleep_until(next);
  }
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    bool all = true;
    for (auto& p : probes) all = all && p->size() >= sent.size();
    if (all) break;
    std::this_thread::sleep_for(20ms);
  }
  Result r;
  std::vector<double> ms;
  for (auto& p : probes) {
    for (const auto& [x, t0] : sent) {
      if (auto t1 = p->at(x)) ms.push_back(std::chrono::duration<double, std::milli>(*t1 - t0).count());
      else ++r.lost;
    }
  }
  r.samples = ms.size();
  r.p50 = percentile(ms, 50);
  r.p99 = percentile(ms, 99);
  return r;
}

}  // namespace

int main() {
  if (!brindlecrest::testing::chromium_binary()) {
    std::printf("no chromium binary: nothing measured\n");
    return 0;
  }
  const int rounds = std::max(1, std::atoi(std::getenv("BENCH_SYNC_ROUNDS") ? std::getenv("BENCH_SYNC_ROUNDS") : "1"));
  const char* workers = std::getenv("BENCH_SYNC_WORKERS");
  const char* asked_slaves = std::getenv("BENCH_SYNC_SLAVES");
  const std::size_t most =
      asked_slaves && std::atoi(asked_slaves) > 0 ? static_cast<std::size_t>(std::atoi(asked_slaves)) : kGoalSlaves;
  std::vector<std::size_t> counts;
  for (std::size_t n : kRuns)
    if (n < most) counts.push_back(n);
  counts.push_back(most);
  core::async::Runtime runtime({.worker_threads = workers ? static_cast<std::size_t>(std::atoi(workers)) : 0});
  bsync::testing::FixtureSite site;
  const std::string page = site.url("/plain.html");
  const auto t_up = Clock::now();
  bsync::testing::DrivenBrowser master(runtime);
  if (!master.ready() || !master.open(page)) {
    std::printf("the master browser did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<bsync::testing::DrivenBrowser>> slaves;
  std::vector<std::shared_ptr<Probe>> probes;
  std::vector<core::async::Task<void>> watchers;
  for (std::size_t i = 0; i < most; ++i) {
    auto slave = std::make_unique<bsync::testing::DrivenBrowser>(runtime);
    if (!slave->ready() || !slave->open(page)) {
      std::printf("slave browser %zu did not start\n", i);
      return 1;
    }
    auto probe = std::make_shared<Probe>();
    watchers.push_back(runtime.spawn(watch(slave->page()->subscribe(), probe)));
    if (!install_probe(runtime, *slave)) {
      std::printf("slave browser %zu took no probe\n", i);
      return 1;
    }
    slaves.push_back(std::move(slave));
    probes.push_back(std::move(probe));
  }
  std::printf("%zu headless browsers up in %.1f s; %d clicks per run, one each %lld ms, %d moves between\n",
              slaves.size() + 1, std::chrono::duration<double>(Clock::now() - t_up).count(), kClicks,
              static_cast<long long>(kCadence.count()), kMovesPerClick);

  double worst_p99_most = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto direct = clicks(runtime, slaves[0]->page(), {probes[0]});
    std::printf("round %d  direct to one slave: p50 %6.2f ms  p99 %6.2f ms  (%zu samples, %zu lost)  load %s\n",
                round + 1, direct.p50, direct.p99, direct.samples, direct.lost, brindlecrest::testing::load_average().c_str());
    for (std::size_t n : counts) {
      const std::string load_before = brindlecrest::testing::load_average();
      const double cpu_before = own_cpu_seconds();
      const auto wall_before = Clock::now();
      auto started = runtime.block_on(bsync::MasterCapture::start(master.target()));
      if (!started || !*started) {
        std::printf("the capture did not start\n");
        return 1;
      }
      auto capture = std::move(**started);
      auto session = bsync::SessionManager::create("master", {}, {});
      session->return_focus_to(capture);
      for (std::size_t i = 0; i < n; ++i) {
        auto added = runtime.block_on(session->add_slave("slave" + std::to_string(i), slaves[i]->target(),
                                                         proto::InputSyncMode::Text));
        if (!added || !*added) {
          std::printf("slave %zu did not join\n", i);
          return 1;
        }
      }
      auto forwarder = bsync::testing::start_forwarding(runtime, *capture, session);
      std::this_thread::sleep_for(500ms);
      std::vector<std::shared_ptr<Probe>> watched(probes.begin(), probes.begin() + static_cast<std::ptrdiff_t>(n));
      const auto r = clicks(runtime, master.page(), watched);
      const auto t = session->telemetry();
      double cdp_p99 = 0;
      for (const auto& s : t.slaves) cdp_p99 = std::max(cdp_p99, s.cdp_latency_p99_ms);
      (void)runtime.block_on(bsync::capture::stop_master_capture(*capture));
      session->remove_all_slaves();
      (void)forwarder.join_blocking();
      if (n == most) worst_p99_most = std::max(worst_p99_most, r.p99);
      const double cpu_share = (own_cpu_seconds() - cpu_before) /
                               std::chrono::duration<double>(Clock::now() - wall_before).count() * 100.0;
      std::printf(
          "round %d  %2zu slaves: master-to-slave p50 %6.2f ms  p99 %6.2f ms  (%zu samples, %zu lost)  "
          "slave command p99 %6.2f ms  own CPU %4.1f%% of a core  load %s -> %s\n",
          round + 1, n, r.p50, r.p99, r.samples, r.lost, cdp_p99, cpu_share, load_before.c_str(),
          brindlecrest::testing::load_average().c_str());
      if (n == most) {
        std::printf("round %d  %zu slaves p99 / direct p99: %.2fx\n", round + 1, most,
                    direct.p99 > 0 ? r.p99 / direct.p99 : 0.0);
      }
    }
  }
  for (auto& w : watchers) w.abort();
  // The goal is set for 20 slaves: fewer are measured, and said, only when asked for.
  std::printf("goal p99 master-to-slave latency with %zu slaves%s: %.2f ms (goal <= %.0f ms) %s\n", most,
              most < kGoalSlaves ? " (fewer than the goal's 20, as asked)" : "", worst_p99_most, kGoalMs,
              worst_p99_most <= kGoalMs ? "met" : "MISSED");
  return worst_p99_most <= kGoalMs ? 0 : 2;
}
