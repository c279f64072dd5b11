// start_profile over the headless bridge until the first page has loaded, median of 10, for a
// stored profile that is restored from its snapshot, protected by the fingerprint guard and
// routed through a credentialed loopback proxy; beside puppeteer-core launching the same browser
// binary and loading the same page (bench/launch's script), alternating runs. Last line: the goal.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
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

// The medians of the "..._ms=N" fields of the application's stage lines, timed runs only (the
// first line of each kind belongs to the untimed round), so that each wait shows apart.
void print_stage_medians(const fs::path& app_output) {
  static constexpr const char* kLines[] = {"Profile start stage timings", "Fingerprint guard attach stage timings",
                                           "Profile start timings"};
  std::ifstream in(app_output);
  std::vector<std::pair<std::string, std::vector<double>>> fields[std::size(kLines)];
  std::size_t seen[std::size(kLines)] = {};
  for (std::string line; std::getline(in, line);) {
    for (std::size_t k = 0; k < std::size(kLines); ++k) {
      if (line.find(kLines[k]) == std::string::npos || seen[k]++ == 0) continue;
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
    std::string out = fmt::format("stages     {} (medians, ms):", kLines[k]);
    for (const auto& [key, values] : fields[k]) out += fmt::format(" {}={:.0f}", key, median(values));
    std::puts(out.c_str());
  }
}

}  // namespace

int main() {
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
    storage::ProfileRecord p;
    p.id = "bench";
    p.name = "Bench";
    p.fingerprint = browser::launch::generate_fingerprint(0x5eed'b0b0ULL, "Windows", 120);
    p.proxy = proto::ProxyConfig{.host = "127.0.0.1",
                                 .port = upstream.port(),
                                 .username = "bench",
                                 .password = "secret",
                                 .timezone_override = "Europe/Paris"};
    p.created_at = p.updated_at = 1;
    if (auto saved = storage::ProfileRepository(*db).save_profile(p); !saved) {
      std::printf("profile: %s\n", saved.error().display().c_str());
      return 1;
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
  const std::string start = R"({"profileId":"bench","mode":"chrome","customUrl":")" + ours_url + R"("})";
  std::uint64_t id = 1;
  std::vector<double> ours, peer;
  testing::TempDir peer_dir;
  // One untimed round each first: it leaves the profile a snapshot to restore and warms caches.
  for (int i = 0; i <= kRuns; ++i) {
    const int before = site.loads();
    const auto t0 = Clock::now();
    auto started = client->invoke(id++, "start_profile", start);
    if (!ok(started) || !site.wait_for(before + 1, std::chrono::seconds(60))) {
      std::printf("start failed: %s\n", started ? core::json::write_compact(*started).c_str() : "no reply");
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!ok(client->invoke(id++, "stop_profile", R"({"profileId":"bench"})"))) {
      std::puts("stop failed");
      return 1;
    }
    if (i > 0) ours.push_back(ms);
    if (have_peer) {
      if (auto r = puppeteer(*chrome, peer_dir / "profile", peer_url); r && i > 0) peer.push_back(*r);
    }
  }
  std::printf("ours       start_profile to first page loaded (restore, guard, proxy): median %.0f ms over %zu runs\n",
              median(ours), ours.size());
  std::printf("proxy tunnels authorized: %d\n", upstream.authorized());
  print_stage_medians(app.output());
  if (!have_peer || peer.empty()) {
    std::puts("goal start to first page against puppeteer's launch: not measured (goal <= 1.15x) MISSED");
    return 2;
  }
  std::printf("puppeteer  launch to first page loaded: median %.0f ms over %zu runs\n", median(peer), peer.size());
  const double ratio = median(ours) / median(peer);
  std::printf("goal start to first page against puppeteer's launch: %.2fx (goal <= 1.15x) %s\n", ratio,
              ratio <= 1.15 ? "met" : "MISSED");
  return ratio <= 1.15 ? 0 : 2;
}
