// Memory of the back end while front ends flood it with calls and read nothing: the headless
// application with 300 stored profiles, then 8 authenticated bridge connections that each send
// 4,000 list_profiles and never read a reply. Prints the resident size of the idle back end, its
// peak while the connections hold, and what stays once they have closed; last, whether the back
// end still answers. Goal: the peak at most 300 MB above the idle back end.
//
// BENCH_BRINDLECREST names another build of the application (an earlier one, to compare with);
// BENCH_FLOOD_PROFILES, _CLIENTS and _CALLS change the load. The run stops early, as a bound on
// a shared machine, once the back end passes 3 GB.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "headless_app.hpp"
#include "browser/launch/identity.hpp"
#include "platform/app_paths.hpp"
#include "storage/profile_repo.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef BC_DESKTOP_EXE
constexpr const char* kBuiltExe = BC_DESKTOP_EXE;
#else
constexpr const char* kBuiltExe = nullptr;
#endif

const char* const kExe = std::getenv("BENCH_BRINDLECREST") ? std::getenv("BENCH_BRINDLECREST") : kBuiltExe;

int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

constexpr double kGoalMb = 300;
// One page of every profile, as large as the hub asks.
const std::string kListArgs = R"({"query":{"page":1,"limit":500}})";
constexpr double kCapMb = 3072;

using App = bench::HeadlessApp;

// Samples until the resident size has not risen for `quiet` (or `bound` is over, or the cap is
// passed); the highest sample.
double peak_until_quiet(const App& app, std::chrono::seconds quiet, std::chrono::seconds bound) {
  double peak = app.rss_mb();
  auto last_rise = Clock::now();
  for (const auto until = Clock::now() + bound; Clock::now() < until && Clock::now() - last_rise < quiet;) {
    std::this_thread::sleep_for(20ms);
    const double now = app.rss_mb();
    if (now > peak + 1) {
      peak = now;
      last_rise = Clock::now();
    }
    if (peak > kCapMb) break;
  }
  return peak;
}

// Samples until the resident size has not fallen for `quiet`; the last sample.
double settled(const App& app, std::chrono::seconds quiet, std::chrono::seconds bound) {
  double low = app.rss_mb();
  auto last_fall = Clock::now();
  for (const auto until = Clock::now() + bound; Clock::now() < until && Clock::now() - last_fall < quiet;) {
    std::this_thread::sleep_for(50ms);
    const double now = app.rss_mb();
    if (now < low - 1) {
      low = now;
      last_fall = Clock::now();
    }
  }
  return app.rss_mb();
}


}  // namespace

int main() {
  if (!kExe) {
    std::puts("no brindlecrest executable was built");
    return 1;
  }
  const int profiles = setting("BENCH_FLOOD_PROFILES", 300);
  const int clients = setting("BENCH_FLOOD_CLIENTS", 8);
  const int calls = setting("BENCH_FLOOD_CALLS", 4000);
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  {
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data));
    if (!db) {
      std::printf("database: %s\n", db.error().display().c_str());
      return 1;
    }
    for (int i = 0; i < profiles; ++i) {
      storage::ProfileRecord p;
      p.id = fmt::format("flood-{:04}", i);
      p.name = fmt::format("Flood {}", i);
      p.fingerprint = browser::launch::generate_fingerprint(0x5eedULL + static_cast<unsigned>(i), "Windows", 120);
      p.created_at = p.updated_at = 1 + i;
      if (auto saved = storage::ProfileRepository(*db).save_profile(p); !saved) {
        std::printf("profile: %s\n", saved.error().display().c_str());
        return 1;
      }
    }
  }

  App app(kExe, data, {.start_limit = std::chrono::seconds(60)});
  if (!app.started()) {
    std::puts("the application did not start");
    return 1;
  }
  auto reader = app.connect();
  if (!reader) {
    std::puts("bridge refused the connection");
    return 1;
  }
  auto first = reader->invoke(1, "list_profiles", kListArgs);
  if (!first || first->get_bool("ok") != true) {
    std::printf("list_profiles failed: %s\n", first ? core::json::write_compact(*first).c_str() : "no reply");
    return 1;
  }
  const std::size_t reply_bytes = core::json::write_compact(*first).size();
  std::this_thread::sleep_for(2s);  // start-up's own work settles
  const double idle = settled(app, 2s, 20s);

  std::vector<std::unique_ptr<desktop::testing::BridgeClient>> flood;
  for (int c = 0; c < clients; ++c) {
    auto client = app.connect();
    if (!client) {
      std::puts("bridge refused a flooding connection");
      return 1;
    }
    flood.push_back(std::move(client));
  }
  const auto began = Clock::now();
  {
    std::vector<std::jthread> senders;
    for (auto& client : flood) {
      senders.emplace_back([&client, calls] {
        for (int i = 1; i <= calls; ++i)
          client->send(desktop::testing::BridgeClient::invoke_frame(i, "list_profiles", kListArgs));
      });
    }
  }
  const double peak = peak_until_quiet(app, 5s, 90s);
  const double flood_s = std::chrono::duration<double>(Clock::now() - began).count();
  flood.clear();
  const double after = settled(app, 5s, 60s);

  auto again = reader->invoke(2, "list_profiles", kListArgs);
  const bool answers = again && again->get_bool("ok") == true;

  fmt::print("back end {}\n", kExe);
  fmt::print("load: {} profiles (a list_profiles reply of {} KB), {} connections x {} calls, none read\n", profiles,
             reply_bytes / 1024, clients, calls);
  fmt::print("resident: idle {:.0f} MB, peak {:.0f} MB (observed {:.1f} s{}), after the connections closed {:.0f} MB\n",
             idle, peak, flood_s, peak > kCapMb ? ", stopped at the cap" : "", after);
  fmt::print("the back end {} afterwards\n", answers ? "still answers" : "DOES NOT ANSWER");
  const double above = peak - idle;
  fmt::print(
      "goal peak memory above the idle back end, {} connections that never read: {:.0f} MB (goal <= {:.0f} MB) {}\n",
      clients, above, kGoalMb, above <= kGoalMb ? "met" : "MISSED");
  fmt::print("memory left above the idle back end once they closed: {:.0f} MB\n", after - idle);
  return 0;
}
