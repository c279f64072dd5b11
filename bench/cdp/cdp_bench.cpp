// Round trips of Runtime.evaluate("1+1") on one page session of a headless browser: ours and
// puppeteer-core's on the same browser, taking turns (when `npm ci` has been run in this folder).
// Last line: our sequential median over puppeteer's, and our pipelined throughput over theirs.
//
// BENCH_CDP_PROFILE=N runs only our pipelined phase, N times, and prints each run's rate: a steady
// load for perf or callgrind, without the other client or the sequential phase in the profile.

#include "browser/cdp/cdp_client.hpp"
#include "core/async/runtime.hpp"
#include "node_script.hpp"
#include "support/chromium.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

namespace cdp = brindlecrest::browser::cdp;
namespace async = brindlecrest::core::async;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kCount = 2000;
constexpr int kBursts = 5;  // timed pipelined bursts per round, after one untimed

struct Stats {
  double median_us = 0;
  double p99_us = 0;
};

Stats stats(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return {xs[xs.size() / 2], xs[std::min(xs.size() - 1, xs.size() * 99 / 100)]};
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The one-minute load average: both clients share the machine with whatever else runs on it.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

// Voluntary context switches of this process so far: each is a thread that slept, so per round
// trip they count the hand-offs between threads (one is the wait for the browser).
long voluntary_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// User and system CPU time of this process so far, in microseconds.
double cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto us_of = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
  return us_of(usage.ru_utime) + us_of(usage.ru_stime);
}

// CPU seconds the browser's main thread (its process's first thread) has used so far, or a
// negative number when /proc does not say.
double browser_main_cpu_seconds(pid_t browser) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/stat", browser, browser));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Results {
  Stats seq;
  Stats pipe;
  double pipe_per_sec = 0;
  double seq_switches = 0;  // per round trip
  double pipe_switches = 0;
  double browser_main_busy = -1;  // share of the timed pipelined bursts' wall time
};

cdp::Json evaluate_params() { return cdp::Json::object({{"expression", "1+1"}, {"returnByValue", true}}); }

struct Session {
  std::shared_ptr<cdp::CdpClient> browser;
  std::shared_ptr<cdp::CdpClient> page;
};

boost::asio::awaitable<Session> attach_page(std::uint16_t port) {
  auto browser = co_await cdp::CdpClient::connect_browser(port, 40);
  if (!browser) throw std::runtime_error(browser.error().display());
  auto targets = co_await (*browser)->send("Target.getTargets", cdp::Json::empty_object());
  std::string page_id;
  for (const auto& info : (*targets)["targetInfos"].array_items())
    if (info.get_string("type") == "page") page_id = std::string(*info.get_string("targetId"));
  cdp::Json attach = cdp::Json::empty_object();
  attach.set("targetId", cdp::Json(page_id));
  attach.set("flatten", cdp::Json(true));
  auto attached = co_await (*browser)->send("Target.attachToTarget", std::move(attach));
  if (!attached) throw std::runtime_error(attached.error().display());
  auto session = (*browser)->with_session(std::string(*attached->get_string("sessionId")));
  for (int i = 0; i < 200; ++i) (void)co_await session->send("Runtime.evaluate", evaluate_params());
  co_return Session{std::move(*browser), std::move(session)};
}

// kCount commands queued at once, then their replies; returns the burst's round trips per second
// and adds each round trip's time to `latencies`.
boost::asio::awaitable<double> run_burst(cdp::CdpClient& session, std::vector<double>& latencies) {
  std::vector<cdp::CdpClient::Enqueued> queued;
  std::vector<Clock::time_point> sent;
  queued.reserve(kCount);
  sent.reserve(kCount);
  const auto start = Clock::now();
  for (int i = 0; i < kCount; ++i) {
    sent.push_back(Clock::now());
    auto q = co_await session.enqueue_command("Runtime.evaluate", evaluate_params());
    if (!q) throw std::runtime_error(q.error().display());
    queued.push_back(std::move(*q));
  }
  for (int i = 0; i < kCount; ++i) {
    auto reply = co_await session.await_reply(queued[i], "Runtime.evaluate", Clock::now() + 30s);
    if (!reply) throw std::runtime_error(reply.error().display());
    latencies.push_back(us(Clock::now() - sent[i]));
  }
  co_return kCount / std::chrono::duration<double>(Clock::now() - start).count();
}

using Puppeteer = brindlecrest::bench::NodeScript;

// One round: ours, with puppeteer-core taking its turn after each of our phases (its sequential
// run after ours, its untimed burst after ours, each timed burst after ours), so that both meet
// the machine as it is within a tenth of a second of each other. The browser's first burst after
// a run of single commands is slower whoever sends it, so each side's untimed burst keeps its
// start-up out of the comparison. `theirs` stays empty when puppeteer-core is not there.
boost::asio::awaitable<Results> run_round(std::uint16_t port, pid_t browser, Puppeteer* puppeteer,
                                          std::optional<Results>& theirs) {
  auto their_turn = [&](const char* command) -> boost::asio::awaitable<std::optional<cdp::Json>> {
    if (!puppeteer || !puppeteer->ready()) co_return std::nullopt;
    auto answer = co_await async::run_blocking([&] { return puppeteer->ask(command); });
    co_return answer ? std::move(*answer) : std::nullopt;
  };
  const Session s = co_await attach_page(port);
  auto& session = *s.page;
  Results r;
  Results t;
  bool their_figures = true;

  std::vector<double> seq;
  seq.reserve(kCount);
  const long seq_switches = voluntary_switches();
  for (int i = 0; i < kCount; ++i) {
    const auto t0 = Clock::now();
    auto reply = co_await session.send("Runtime.evaluate", evaluate_params());
    if (!reply) throw std::runtime_error(reply.error().display());
    seq.push_back(us(Clock::now() - t0));
  }
  r.seq = stats(seq);
  r.seq_switches = double(voluntary_switches() - seq_switches) / kCount;
  if (auto a = co_await their_turn("seq")) t.seq = {*a->get_f64("seq_median_us"), *a->get_f64("seq_p99_us")};
  else their_figures = false;

  std::vector<double> warm;
  warm.reserve(kCount);
  (void)co_await run_burst(session, warm);
  if (!co_await their_turn("warm")) their_figures = false;

  std::vector<double> pipe;
  pipe.reserve(std::size_t(kCount) * kBursts);
  std::vector<double> rates, their_rates;
  long switches = 0;
  double main_cpu = 0, wall = 0;
  bool main_known = true;
  for (int b = 0; b < kBursts; ++b) {
    const long switches_before = voluntary_switches();
    const double main_before = browser_main_cpu_seconds(browser);
    const auto wall_before = Clock::now();
    rates.push_back(co_await run_burst(session, pipe));
    const double main_after = browser_main_cpu_seconds(browser);
    wall += std::chrono::duration<double>(Clock::now() - wall_before).count();
    switches += voluntary_switches() - switches_before;
    if (main_before < 0 || main_after < 0) main_known = false;
    main_cpu += main_after - main_before;
    if (auto a = co_await their_turn("burst")) their_rates.push_back(*a->get_f64("per_sec"));
    else their_figures = false;
  }
  if (main_known) r.browser_main_busy = main_cpu / wall;
  std::sort(rates.begin(), rates.end());
  r.pipe = stats(pipe);
  r.pipe_per_sec = rates[rates.size() / 2];
  r.pipe_switches = double(switches) / (double(kCount) * kBursts);

  if (auto a = co_await their_turn("stats"); a && their_figures) {
    t.pipe = {*a->get_f64("pipe_median_us"), *a->get_f64("pipe_p99_us")};
    std::sort(their_rates.begin(), their_rates.end());
    t.pipe_per_sec = their_rates[their_rates.size() / 2];
    theirs = t;
  }
  co_return r;
}

boost::asio::awaitable<void> profile_pipelined(std::uint16_t port, int runs) {
  const Session s = co_await attach_page(port);
  for (int i = 0; i < runs; ++i) {
    std::vector<double> latencies;
    const double cpu0 = cpu_us();
    const double rate = co_await run_burst(*s.page, latencies);
    std::printf("pipelined run %d: %.0f/s, %.1f us CPU per round trip (load average %s)\n", i + 1, rate,
                (cpu_us() - cpu0) / kCount, load_average().c_str());
  }
}

}  // namespace

int main() {
  auto binary = brindlecrest::testing::chromium_binary();
  if (!binary) {
    std::puts("no chromium binary; nothing measured");
    return 0;
  }
  brindlecrest::testing::DevToolsBrowser browser;
  const std::uint16_t port = browser.port();
  const std::string& ws_path = browser.ws_path();
  if (port == 0) {
    browser.stop();
    std::puts("browser did not start; nothing measured");
    return 1;
  }

  if (const char* env = std::getenv("BENCH_CDP_PROFILE"); env && *env) {
    async::Runtime rt(async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "bench"});
    auto done = rt.block_on(profile_pipelined(port, std::max(1, std::atoi(env))));
    browser.stop();
    if (!done) std::printf("our run failed: %s\n", done.error().display().c_str());
    return done ? 0 : 1;
  }

  const std::string load_before = load_average();
  // The machine may be busy with other work: the two clients take turns burst by burst over a few
  // rounds, and the medians of the rounds are compared. Either client's rate moves by half from
  // one round to the next on a shared machine, so five rounds, whose median three did not steady.
  constexpr int kRounds = 5;
  const std::filesystem::path dir_js = BC_CDP_BENCH_DIR;
  const std::string ws_url = fmt::format("ws://127.0.0.1:{}{}", port, ws_path);
  std::optional<Puppeteer> puppeteer;
  if (std::filesystem::exists(dir_js / "node_modules" / "puppeteer-core")) puppeteer.emplace(dir_js, "puppeteer_bench.mjs", std::vector<std::string>{ws_url, std::to_string(kCount)});
  std::vector<Results> ours_rounds;
  std::vector<Results> theirs_rounds;
  async::Runtime rt(async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1, .name = "bench"});
  for (int round = 0; round < kRounds; ++round) {
    std::optional<Results> theirs;
    auto r = rt.block_on(run_round(port, browser.pid(), puppeteer ? &*puppeteer : nullptr, theirs));
    if (!r) {
      puppeteer.reset();
      browser.stop();
      std::printf("our run failed: %s\n", r.error().display().c_str());
      return 1;
    }
    ours_rounds.push_back(*r);
    if (theirs) theirs_rounds.push_back(*theirs);
    const Results& o = ours_rounds.back();
    std::printf("round %d: ours sequential median %.1f us, pipelined %.0f/s (browser's main thread %.0f%% busy)",
                round + 1, o.seq.median_us, o.pipe_per_sec, o.browser_main_busy * 100);
    if (theirs) std::printf(" | puppeteer %.1f us, %.0f/s", theirs->seq.median_us, theirs->pipe_per_sec);
    std::printf(" (load average %s)\n", load_average().c_str());
    std::fflush(stdout);
  }
  puppeteer.reset();
  browser.stop();

  auto median_of = [](const std::vector<Results>& rs) {
    auto pick = [&](auto field) {
      std::vector<double> xs;
      for (const auto& r : rs) xs.push_back(field(r));
      std::sort(xs.begin(), xs.end());
      return xs[xs.size() / 2];
    };
    Results m;
    m.seq = {pick([](const Results& r) { return r.seq.median_us; }),
             pick([](const Results& r) { return r.seq.p99_us; })};
    m.pipe = {pick([](const Results& r) { return r.pipe.median_us; }),
              pick([](const Results& r) { return r.pipe.p99_us; })};
    m.pipe_per_sec = pick([](const Results& r) { return r.pipe_per_sec; });
    m.seq_switches = pick([](const Results& r) { return r.seq_switches; });
    m.pipe_switches = pick([](const Results& r) { return r.pipe_switches; });
    m.browser_main_busy = pick([](const Results& r) { return r.browser_main_busy; });
    return m;
  };
  auto print = [](const char* who, const Results& r) {
    std::printf("%-10s sequential: median %.1f us, p99 %.1f us | pipelined: median %.1f us, p99 %.1f us, %.0f/s\n", who,
                r.seq.median_us, r.seq.p99_us, r.pipe.median_us, r.pipe.p99_us, r.pipe_per_sec);
  };
  std::printf(
      "%d round trips of Runtime.evaluate(\"1+1\") per mode (pipelined: median of %d bursts after a warm-up one), "
      "median "
      "of %d alternating rounds (load average %s before, %s after)\n",
      kCount, kBursts, kRounds, load_before.c_str(), load_average().c_str());
  const Results ours = median_of(ours_rounds);
  print("ours", ours);
  std::printf("ours: %.2f voluntary context switches per sequential round trip, %.2f per pipelined one\n",
              ours.seq_switches, ours.pipe_switches);
  if (ours.browser_main_busy >= 0)
    std::printf(
        "the browser's main thread was busy %.0f%% of our timed pipelined bursts (100%%: the browser is the limit)\n",
        ours.browser_main_busy * 100);
  if (theirs_rounds.empty()) {
    std::puts("puppeteer-core not installed (run `npm ci` in bench/cdp); our figures only");
    std::printf("ours sequential median %.1f us, pipelined %.0f/s\n", ours.seq.median_us, ours.pipe_per_sec);
    std::puts("goal sequential round trip against puppeteer: not measured (goal <= 0.8) MISSED");
    std::puts("goal pipelined throughput against puppeteer: not measured (goal >= 1.5) MISSED");
    return 2;
  }
  const Results theirs = median_of(theirs_rounds);
  print("puppeteer", theirs);
  const double seq = ours.seq.median_us / theirs.seq.median_us;
  const double pipe = ours.pipe_per_sec / theirs.pipe_per_sec;
  std::printf("goal sequential round trip against puppeteer (median, ours/theirs): %.2f (goal <= 0.8) %s\n", seq,
              seq <= 0.8 ? "met" : "MISSED");
  std::printf("goal pipelined throughput against puppeteer (ours/theirs): %.2f (goal >= 1.5) %s\n", pipe,
              pipe >= 1.5 ? "met" : "MISSED");
  return seq <= 0.8 && pipe >= 1.5 ? 0 : 2;
}
