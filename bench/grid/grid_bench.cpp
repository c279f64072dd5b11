// Twenty profiles started at once through the process manager (admission, a small restored
// snapshot each, the fingerprint guard) until each first page is ready, then stopped together
// with their snapshots; beside it, in the same run and the same number of times, puppeteer-core
// launching twenty plain browsers with their own user-data folders. Prints time to all-ready,
// time to all-saved, our process's peak RSS (browsers are other processes) and the machine's load.
// The guard's exit-address lookup is answered by a loopback service, as a user's network would
// answer it (a machine without outside network would stall each lookup until its time-out); the
// service counts how many lookups a batch asked for. The same start without the guard is timed
// for comparison.
// Last lines: the goals. BENCH_GRID_PROFILES=N starts N at once in place of twenty.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "browser/cdp/page.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/launch/identity.hpp"
#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "grid/process_manager.hpp"
#include "proto/settings.hpp"
#include "storage/cas/database_source.hpp"
#include "storage/database.hpp"
#include "storage/profile_repo.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace brindlecrest;
using Clock = std::chrono::steady_clock;

namespace {

// The goals are set for 20 at once; BENCH_GRID_PROFILES=N starts N instead on a machine shared
// with other work, and the goal lines say so.
constexpr int kGoalProfiles = 20;
int g_profiles = kGoalProfiles;
constexpr int kRuns = 3;

void write_file(const fs::path& p, std::size_t size, std::mt19937_64& rng) {
  fs::create_directories(p.parent_path());
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>('a' + rng() % 26);
  std::ofstream(p, std::ios::binary) << data;
}

// A small browser profile: the files a short session leaves that are worth keeping.
void make_profile_folder(const fs::path& dir, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  write_file(dir / "Local State", 3000, rng);
  write_file(dir / "Default" / "Preferences", 6000, rng);
  write_file(dir / "Default" / "Cookies", 20480, rng);
  write_file(dir / "Default" / "History", 40960, rng);
  write_file(dir / "Default" / "Local Storage" / "leveldb" / "000003.log", 30000, rng);
  write_file(dir / "Default" / "Local Storage" / "leveldb" / "MANIFEST-000001", 100, rng);
}

double peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kB on Linux
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct OurRun {
  double ready_ms = 0;
  double saved_ms = 0;
  int failures = 0;
};

// The real launcher with the fingerprint guard switched off: shows what the guard's attach costs.
class UnguardedLauncher final : public browser::launch::BrowserLauncher {
 public:
  core::Result<grid::LaunchedBrowser, browser::BrowserError> launch(browser::launch::BrowserLaunchSettings s) override {
    return real_.launch(std::move(s));
  }
  std::optional<fs::path> resolve_executable() override { return real_.resolve_executable(); }
  bool supports_fingerprint_guard() override { return false; }
  bool needs_debug_port() override { return true; }

 private:
  browser::launch::ChromiumLauncher real_;
};

struct Ours {
  Ours(const fs::path& data, bool guarded, std::string geo_lookup_url = {})
      : dir(data), db(storage::Database::for_file(data / "brindlecrest.db")) {
    if (auto r = db.init_schema(); !r) throw std::runtime_error(r.error().display());
    auto sdb = storage::cas::snapshot_db_of(db);
    auto cas = storage::cas::CasStore::open(data / "cas", sdb);
    if (!cas) throw std::runtime_error(cas.error().display());
    auto store = std::make_shared<storage::cas::SnapshotStore>(std::move(*cas), sdb);
    // The shipped defaults, but with no processor limit: the machine is shared with other work
    // (a reading of 100% would refuse starts), and the load is reported beside the figures.
    proto::AppSettings settings;
    settings.max_cpu_percent = 101.0f;
    const auto limits = grid::AdmissionLimits::from_settings(settings);
    auto admission = std::make_shared<grid::SharedAdmission>(
        grid::AdmissionController([limits] { return limits; }, grid::proc_telemetry));
    std::shared_ptr<browser::launch::BrowserLauncher> launcher;
    if (guarded) {
      launcher = std::make_shared<browser::launch::ChromiumLauncher>();
    } else {
      launcher = std::make_shared<UnguardedLauncher>();
    }
    grid::ProcessManagerOptions options;
    if (!geo_lookup_url.empty()) options.guard.probes.geo_lookup_url = std::move(geo_lookup_url);
    manager = grid::ProcessManager::create(admission, store, launcher,
                                           std::make_shared<browser::guard::ProtectionScriptProvider>(), options);
    manager->set_orphan_sweep_root(data / "staging");
    for (int i = 0; i < g_profiles; ++i) {
      const std::string id = "p" + std::to_string(i);
      storage::ProfileRecord p;
      p.id = id;
      p.name = id;
      if (auto r = storage::ProfileRepository(db).save_profile(p); !r) throw std::runtime_error(r.error().display());
      const fs::path seed_dir = data / "seed" / id;
      make_profile_folder(seed_dir, static_cast<std::uint64_t>(i) + 1);
      if (auto r = store->create_snapshot(id, seed_dir, "seed"); !r) throw std::runtime_error(r.error().display());
    }
    fs::remove_all(data / "seed");
  }
  ~Ours() {
    manager.reset();
    runtime.shutdown();
  }

  grid::LaunchSettings settings(int i, const fs::path& exe) const {
    grid::LaunchSettings s;
    s.profile_id = "p" + std::to_string(i);
    s.staging_root = dir / "staging";
    s.fingerprint = browser::launch::generate_fingerprint(0xbe7c'0000ULL + static_cast<unsigned>(i), "Windows", 120);
    s.executable_path = exe;
    s.headless = true;
    s.extra_args = {"--disable-background-networking", "--disable-component-update", "--disable-quic"};
    return s;
  }

  asio::awaitable<bool> start_one(int i, fs::path exe) {
    auto port = co_await manager->launch_profile(settings(i, exe));
    if (!port) {
      std::printf("launch p%d failed: %s\n", i, port.error().display().c_str());
      co_return false;
    }
    // As the application does: the first page as the launch hands it over (a session on the
    // connection the browser was proven on), a connection of its own only without the guard.
    if (port->first_page) {
      auto state = co_await browser::cdp::evaluate(port->first_page, "document.readyState");
      co_return static_cast<bool>(state);
    }
    auto page = co_await browser::cdp::connect_page(port->debug_port, port->pid, 40);
    if (!page) co_return false;
    auto state = co_await browser::cdp::evaluate(page->client, "document.readyState");
    page->client->shutdown();
    co_return static_cast<bool>(state);
  }

  asio::awaitable<bool> stop_one(int i) {
    auto saved = co_await manager->close_profile("p" + std::to_string(i), "User closed session");
    if (!saved) std::printf("close p%d failed: %s\n", i, saved.error().display().c_str());
    co_return static_cast<bool>(saved);
  }

  OurRun run(const fs::path& exe) {
    OurRun out;
    const auto t0 = Clock::now();
    std::vector<core::async::Task<bool>> starts;
    for (int i = 0; i < g_profiles; ++i) starts.push_back(runtime.spawn(start_one(i, exe)));
    for (auto& t : starts) {
      auto r = t.join_blocking();
      if (!r || !*r) ++out.failures;
    }
    out.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto t1 = Clock::now();
    std::vector<core::async::Task<bool>> stops;
    for (int i = 0; i < g_profiles; ++i) stops.push_back(runtime.spawn(stop_one(i)));
    for (auto& t : stops) {
      auto r = t.join_blocking();
      if (!r || !*r) ++out.failures;
    }
    out.saved_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    return out;
  }

  fs::path dir;
  core::async::Runtime runtime;
  storage::Database db;
  std::shared_ptr<grid::ProcessManager> manager;
};

struct PeerRun {
  double ready_ms = 0;
  double closed_ms = 0;
};

std::optional<PeerRun> theirs(const fs::path& exe, const fs::path& base) {
  const std::string cmd = fmt::format("cd '{}' && node puppeteer_grid.mjs '{}' '{}' {} 2>&1", BC_GRID_BENCH_DIR,
                                      exe.string(), base.string(), g_profiles);
  auto printed = brindlecrest::testing::command_output(cmd);
  if (!printed) return std::nullopt;
  const std::string& out = *printed;
  const auto at = out.find("{\"ready_ms\":");
  if (at == std::string::npos) {
    std::printf("puppeteer run gave no result: %s\n", out.c_str());
    return std::nullopt;
  }
  PeerRun r;
  r.ready_ms = std::strtod(out.c_str() + at + 12, nullptr);
  const auto closed = out.find("\"closed_ms\":", at);
  if (closed != std::string::npos) r.closed_ms = std::strtod(out.c_str() + closed + 12, nullptr);
  return r;
}

// The medians of the "..._ms" fields of the process manager's start stage lines: where a start's
// time went, comparable between runs whose load differed.
void print_start_stages(const brindlecrest::core::log::ScopedCapture& capture) {
  const auto lines = capture.find("Profile start stage timings");
  if (lines.empty()) return;
  std::string out = fmt::format("start stages (medians of {} guarded starts, ms):", lines.size());
  for (const auto& [key, _] : lines.front().fields) {
    if (!key.ends_with("_ms")) continue;
    std::vector<double> values;
    for (const auto& line : lines) {
      if (auto v = line.field(key)) values.push_back(std::strtod(v->c_str(), nullptr));
    }
    out += fmt::format(" {} {:.0f}", key.substr(0, key.size() - 3), median(values));
  }
  std::puts(out.c_str());
}

}  // namespace

int main() {
  const auto exe = brindlecrest::testing::chromium_binary();
  if (!exe) {
    std::puts("no chromium binary");
    return 1;
  }
  ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", brindlecrest::testing::running_as_root() ? "1" : "0", 1);
  if (const char* asked = std::getenv("BENCH_GRID_PROFILES"); asked && std::atoi(asked) > 0) g_profiles = std::atoi(asked);
  const bool have_peer = fs::exists(fs::path(BC_GRID_BENCH_DIR) / "node_modules" / "puppeteer-core");
  if (!have_peer) std::puts("puppeteer-core not installed (run `npm ci` in bench/grid); our figures only");

  const std::string load_before = brindlecrest::testing::load_average();
  std::atomic<int> lookups{0};
  brindlecrest::testing::LoopbackHttpServer geo([&](const std::string&) {
    ++lookups;
    brindlecrest::testing::LoopbackHttpServer::Response r;
    r.content_type = "application/json";
    r.extra_headers = "Access-Control-Allow-Origin: *\r\n";
    r.body = R"({"success":true,"latitude":52.52,"longitude":13.405})";
    return r;
  });
  brindlecrest::testing::TempDir data;
  std::optional<brindlecrest::core::log::ScopedCapture> stages;
  stages.emplace(brindlecrest::core::log::Level::kDebug, "brindlecrest_grid::process_manager");
  std::optional<Ours> ours;
  ours.emplace(data.path(), true, geo.url("/"));
  std::vector<double> our_ready, our_saved, peer_ready, peer_closed, unguarded_ready;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto r = ours->run(*exe);
    failures += r.failures;
    our_ready.push_back(r.ready_ms);
    our_saved.push_back(r.saved_ms);
    std::printf("run %d: ours all-ready %.0f ms, all-saved %.0f ms%s\n", i + 1, r.ready_ms, r.saved_ms,
                r.failures ? fmt::format(" ({} failures)", r.failures).c_str() : "");
    if (have_peer) {
      brindlecrest::testing::TempDir base;
      if (auto p = theirs(*exe, base.path())) {
        peer_ready.push_back(p->ready_ms);
        peer_closed.push_back(p->closed_ms);
        std::printf("run %d: puppeteer-core all-ready %.0f ms, all-closed %.0f ms\n", i + 1, p->ready_ms, p->closed_ms);
      }
    }
    std::fflush(stdout);
  }
  ours.reset();
  const double rss = peak_rss_mb();
  print_start_stages(*stages);
  stages.reset();
  {
    brindlecrest::testing::TempDir plain;
    Ours unguarded(plain.path(), false);
    for (int i = 0; i < kRuns; ++i) unguarded_ready.push_back(unguarded.run(*exe).ready_ms);
  }
  const std::string load_after = brindlecrest::testing::load_average();

  std::printf("profiles at once: %d, runs: %d each, load average before: %s, after: %s\n", g_profiles, kRuns,
              load_before.c_str(), load_after.c_str());
  std::printf(
      "ours (exit-address lookup answered on loopback): all-ready median %.0f ms, all-saved median %.0f ms, "
      "peak RSS %.1f MB, %d lookups for %d starts\n",
      median(our_ready), median(our_saved), rss, lookups.load(), kRuns * g_profiles);
  std::printf("ours without the fingerprint guard (for comparison): all-ready median %.0f ms\n",
              median(unguarded_ready));
  if (!peer_ready.empty())
    std::printf("puppeteer-core: all-ready median %.0f ms, all-closed median %.0f ms\n", median(peer_ready),
                median(peer_closed));
  if (failures) std::printf("failures: %d\n", failures);
  const std::string at = g_profiles == kGoalProfiles
                             ? fmt::format("{} at once", g_profiles)
                             : fmt::format("{} at once, fewer than the goal's {}, as asked", g_profiles, kGoalProfiles);
  // Without the peer there is no ratio to give: say so rather than print one.
  const bool ratio_met = !peer_ready.empty() && median(our_ready) / median(peer_ready) <= 1.2;
  const std::string ratio = peer_ready.empty() ? std::string("not measured (no puppeteer-core run)")
                                               : fmt::format("{:.2f}", median(our_ready) / median(peer_ready));
  std::printf("load average after: %s\n", load_after.c_str());
  std::printf("goal all-ready against puppeteer-core, %s (ours/theirs): %s (goal <= 1.2) %s\n", at.c_str(),
              ratio.c_str(), ratio_met ? "met" : "MISSED");
  std::printf("goal peak RSS of our process, %s: %.1f MB (goal <= 150 MB) %s\n", at.c_str(), rss,
              rss <= 150 ? "met" : "MISSED");
  if (failures) return 1;
  return ratio_met && rss <= 150 ? 0 : 2;
}
