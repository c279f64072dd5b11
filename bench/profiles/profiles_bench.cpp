// start_profile over the headless bridge until the first page has loaded, median of 10, for a
// stored profile that is restored from its snapshot, protected by the fingerprint guard and
// routed through a credentialed loopback proxy; beside puppeteer-core launching the same browser
// binary and loading the same page (bench/launch's script), alternating runs. Then 100 first
// starts of 100 profiles, each of a memory and processor count of its own (so the guard measures
// each one's browser), while 4 loops keep processors busy, as on a busy desktop. Each part ends
// in its goal lines; `profiles_bench busy` runs the second part only, on 7 of the machine's
// processors (the application and its browsers too), as on a desktop of 7.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "headless_app.hpp"
#include "browser/launch/identity.hpp"
#include "support/fake_proxy.hpp"
#include "platform/app_paths.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/chromium.hpp"
#include "support/command_output.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 10;
constexpr int kBusyStarts = 100;

#ifdef BC_DESKTOP_EXE
constexpr const char* kBuiltExe = BC_DESKTOP_EXE;
#else
constexpr const char* kBuiltExe = nullptr;
#endif

// BENCH_BRINDLECREST names another build of the application (an earlier one, to compare with).
const char* const kExe = std::getenv("BENCH_BRINDLECREST") ? std::getenv("BENCH_BRINDLECREST") : kBuiltExe;

// Counts the pages that reported their load event.
class Site {
 public:
  Site() : server_([this](const std::string& req) { return serve(req); }) {}
  int port() const { return server_.port(); }
  int loads() {
    std::lock_guard lock(mu_);
    return loads_;
  }
  bool wait_for(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return loads_ >= n; });
  }

 private:
  testing::LoopbackHttpServer::Response serve(const std::string& req) {
    if (testing::LoopbackHttpServer::is_get(req, "/page")) {
      return {.body =
                  "<html><head><title>bench</title></head><body><p>a page</p>"
                  "<script>addEventListener('load', () => fetch('/loaded'))</script></body></html>"};
    }
    if (testing::LoopbackHttpServer::is_get(req, "/loaded")) {
      std::lock_guard lock(mu_);
      ++loads_;
      cv_.notify_all();
      return {.body = "ok", .content_type = "text/plain"};
    }
    return {.status = 404};
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int loads_ = 0;
  testing::LoopbackHttpServer server_;
};

using App = bench::HeadlessApp;

std::optional<double> puppeteer(const fs::path& chrome, const fs::path& dir, const std::string& url) {
  auto printed = testing::command_output(fmt::format("cd '{}' && node puppeteer_launch.mjs '{}' '{}' '{}' 2>&1",
                                                     BC_LAUNCH_BENCH_DIR, chrome.string(), dir.string(), url));
  if (!printed) return std::nullopt;
  const auto at = printed->find("{\"ms\":");
  if (at == std::string::npos) {
    std::printf("puppeteer run gave no result: %s\n", printed->c_str());
    return std::nullopt;
  }
  return std::strtod(printed->c_str() + at + 6, nullptr);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool ok(const std::optional<core::json::Value>& reply) { return reply && reply->get_bool("ok") == true; }

// Keeps `threads` processors busy until destroyed.
class BusyDesktop {
 public:
  explicit BusyDesktop(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      workers_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~BusyDesktop() {
    stop_ = true;
    for (auto& t : workers_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

storage::ProfileRecord bench_profile(std::string id, std::uint64_t seed, int proxy_port) {
  storage::ProfileRecord p;
  p.id = id;
  p.name = std::move(id);
  p.fingerprint = browser::launch::generate_fingerprint(seed, "Windows", 120);
  p.proxy = proto::ProxyConfig{.host = "127.0.0.1",
                               .port = static_cast<std::uint16_t>(proxy_port),
                               .username = "bench",
                               .password = "secret",
                               .timezone_override = "Europe/Paris"};
  p.created_at = p.updated_at = 1;
  return p;
}

// start_profile until its first page has loaded, then stop_profile; the start's milliseconds,
// or none when either failed.
std::optional<double> start_and_stop(desktop::testing::BridgeClient& client, std::uint64_t& id, Site& site,
                                     const std::string& profile, const std::string& url) {
  const int before = site.loads();
  const auto t0 = Clock::now();
  auto started = client.invoke(id++, "start_profile",
                               R"({"profileId":")" + profile + R"(","mode":"chrome","customUrl":")" + url + R"("})");
  if (!ok(started) || !site.wait_for(before + 1, std::chrono::seconds(60))) {
    std::printf("start of %s failed: %s\n", profile.c_str(),
                started ? core::json::write_compact(*started).c_str() : "no reply");
    return std::nullopt;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!ok(client.invoke(id++, "stop_profile", R"({"profileId":")" + profile + R"("})"))) {
    std::printf("stop of %s failed\n", profile.c_str());
    return std::nullopt;
  }
  return ms;
}

// The medians (and, with `slowest`, the maxima) of the "..._ms=N" fields of the application's
// stage lines printed from byte `from` of its output on, so that each wait shows apart. With
// `skip_first` the first line of each kind is left out (it belongs to an untimed round).
void print_stages(const fs::path& app_output, std::streamoff from, bool skip_first, bool slowest) {
  static constexpr const char* kLines[] = {"Profile start stage timings", "Fingerprint guard attach stage timings",
                                           "Profile start timings"};
  std::ifstream in(app_output);
  in.seekg(from);
  std::vector<std::pair<std::string, std::vector<double>>> fields[std::size(kLines)];
  std::size_t seen[std::size(kLines)] = {};
  for (std::string line; std::getline(in, line);) {
    for (std::size_t k = 0; k < std::size(kLines); ++k) {
      if (line.find(kLines[k]) == std::string::npos || (seen[k]++ == 0 && skip_first)) continue;
      for (std::size_t at = line.find("_ms="); at != std::string::npos; at = line.find("_ms=", at + 4)) {
        auto begin = line.rfind(' ', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        const std::string key = line.substr(begin, at + 3 - begin);  // NO_COLOR: plain text
        const double value = std::strtod(line.c_str() + at + 4, nullptr);
        auto it = std::find_if(fields[k].begin(), fields[k].end(), [&](const auto& f) { return f.first == key; });
        if (it == fields[k].end()) it = fields[k].insert(fields[k].end(), {key, {}});
        it->second.push_back(value);
      }
    }
  }
  for (std::size_t k = 0; k < std::size(kLines); ++k) {
    if (fields[k].empty()) continue;
    std::string out = fmt::format("stages     {} (medians{}, ms):", kLines[k], slowest ? " / maxima" : "");
    for (const auto& [key, values] : fields[k]) {
      out += fmt::format(" {}={:.0f}", key, median(values));
      if (slowest) out += fmt::format("/{:.0f}", *std::max_element(values.begin(), values.end()));
    }
    std::puts(out.c_str());
  }
}

}  // namespace

// Keeps this process, and all it starts from now on, to the first `count` processors it may use;
// gives the number it keeps to.
unsigned keep_to_processors(unsigned count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::thread::hardware_concurrency();
  cpu_set_t kept;
  CPU_ZERO(&kept);
  unsigned n = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && n < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &kept);
      ++n;
    }
  }
  if (::sched_setaffinity(0, sizeof kept, &kept) != 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
  return n;
}

int main(int argc, char** argv) {
  const bool busy_only = argc > 1 && std::string_view(argv[1]) == "busy";
  // Before any thread or process starts: they keep to the processors of the thread that starts them.
  const unsigned processors = busy_only ? keep_to_processors(7) : std::thread::hardware_concurrency();
  const auto chrome = testing::chromium_binary();
  if (!chrome || kExe == nullptr) {
    std::puts("no chromium binary or no brindlecrest executable");
    return 1;
  }
  if (testing::running_as_root()) ::setenv("BRINDLECREST_FORCE_NO_SANDBOX", "1", 1);
  const bool have_peer = fs::exists(fs::path(BC_LAUNCH_BENCH_DIR) / "node_modules" / "puppeteer-core");
  if (!have_peer) std::puts("puppeteer-core not installed (run `npm ci` in bench/launch); our figures only");
  std::printf("application: %s\n", kExe);

  Site site;
  brindlecrest::testing::FakeProxy upstream(brindlecrest::testing::FakeProxy::Kind::Http, "bench", "secret");
  testing::TempDir temp;
  const fs::path data = temp / "data";
  fs::create_directories(data);
  {
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data));
    if (!db) {
      std::printf("database: %s\n", db.error().display().c_str());
      return 1;
    }
    proto::AppSettings settings;
    settings.min_available_ram_mb = 0;
    settings.max_cpu_percent = 101.0f;
    (void)storage::SettingsRepository(*db).save_app_settings(settings);
    std::vector<storage::ProfileRecord> profiles{bench_profile("bench", 0x5eed'b0b0ULL, upstream.port())};
    // A memory and processor count of their own each: the browser reports its values from them, so
    // the guard measures every one of these browsers afresh.
    for (int i = 0; i < kBusyStarts; ++i) {
      auto p = bench_profile(fmt::format("busy-{}", i), 0xb05e'0000ULL + i, upstream.port());
      p.fingerprint->device_memory_gb = 2u << (i % 5);
      p.fingerprint->hardware_concurrency = 2 + 2 * static_cast<std::uint32_t>(i / 5);
      profiles.push_back(std::move(p));
    }
    for (const auto& p : profiles) {
      if (auto saved = storage::ProfileRepository(*db).save_profile(p); !saved) {
        std::printf("profile: %s\n", saved.error().display().c_str());
        return 1;
      }
    }
  }

  App app(kExe, data, {.chrome = *chrome});
  if (!app.started()) {
    std::puts("the application did not start");
    return 1;
  }
  auto client = app.connect();
  if (!client) {
    std::puts("bridge refused the connection");
    return 1;
  }

  // Only the proxy resolves this name, so the page really comes through it.
  const std::string ours_url = "http://page.test:" + std::to_string(site.port()) + "/page";
  const std::string peer_url = "http://127.0.0.1:" + std::to_string(site.port()) + "/page";
  std::uint64_t id = 1;
  bool met = true;
  if (!busy_only) {
    std::vector<double> ours, peer;
    testing::TempDir peer_dir;
    // One untimed round each first: it leaves the profile a snapshot to restore and warms caches.
    for (int i = 0; i <= kRuns; ++i) {
      const auto ms = start_and_stop(*client, id, site, "bench", ours_url);
      if (!ms) return 1;
      if (i > 0) ours.push_back(*ms);
      if (have_peer) {
        if (auto r = puppeteer(*chrome, peer_dir / "profile", peer_url); r && i > 0) peer.push_back(*r);
      }
    }
    std::printf("ours       start_profile to first page loaded (restore, guard, proxy): median %.0f ms over %zu runs\n",
                median(ours), ours.size());
    std::printf("proxy tunnels authorized: %d\n", upstream.authorized());
    print_stages(app.output(), 0, true, false);
    if (!have_peer || peer.empty()) {
      std::puts("goal start to first page against puppeteer's launch: not measured (goal <= 1.15x) MISSED");
      met = false;
    } else {
      std::printf("puppeteer  launch to first page loaded: median %.0f ms over %zu runs\n", median(peer), peer.size());
      const double ratio = median(ours) / median(peer);
      std::printf("goal start to first page against puppeteer's launch: %.2fx (goal <= 1.15x) %s\n", ratio,
                  ratio <= 1.15 ? "met" : "MISSED");
      met = met && ratio <= 1.15;
    }
  }

  // Every profile a first start (nothing to restore), each its own identity.
  const unsigned busy_threads = 4;
  std::vector<double> busy;
  const auto busy_from = static_cast<std::streamoff>(fs::file_size(app.output()));
  {
    BusyDesktop load(busy_threads);
    for (int i = 0; i < kBusyStarts; ++i) {
      const auto ms = start_and_stop(*client, id, site, fmt::format("busy-{}", i), ours_url);
      if (!ms) return 1;
      busy.push_back(*ms);
    }
  }
  std::sort(busy.begin(), busy.end());
  const double p99 = busy[(busy.size() * 99 + 99) / 100 - 1];
  const double slowest = busy.back();
  std::printf(
      "busy       %d starts of new profiles with %u of %u processors kept busy: median %.0f ms, p99 %.0f ms, "
      "slowest %.0f ms\n",
      kBusyStarts, busy_threads, processors, median(busy), p99, slowest);
  print_stages(app.output(), busy_from, false, true);
  std::printf("goal start to first page on a busy desktop, p99 of %d starts: %.0f ms (goal <= 1500 ms) %s\n",
              kBusyStarts, p99, p99 <= 1500 ? "met" : "MISSED");
  std::printf("goal start to first page on a busy desktop, slowest of %d starts: %.0f ms (goal <= 3000 ms) %s\n",
              kBusyStarts, slowest, slowest <= 3000 ? "met" : "MISSED");
  met = met && p99 <= 1500 && slowest <= 3000;
  return met ? 0 : 2;
}
