// Front-end connections the back end holds: the headless application, idle, then rounds of
// 10,000 authenticated bridge connections opened one after another and held, then all closed.
// Past the bound the bridge refuses them ("503"); it prints how many it let in, its resident size
// at the peak and 10 s after they closed, and whether a front end is let in again.
// Goals per round: at most the bound let in at once, memory at most 50 MB above idle 10 s after
// they closed, a new front end let in and answered afterwards.
//
// BENCH_BRINDLECREST names another build of the application (an earlier one, to compare with);
// BENCH_CONNECTIONS and BENCH_ROUNDS change the load.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/bridge_server.hpp"
#include "headless_app.hpp"
#include "support/temp_dir.hpp"

using namespace brindlecrest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char* const kExe = bench::desktop_exe();
constexpr double kAfterGoalMb = 50;
const std::string kListArgs = R"({"query":{"page":1,"limit":50}})";

struct Round {
  int let_in = 0;
  int refused_503 = 0;
  int failed = 0;  // neither: the connection itself failed
  double peak = 0;
  double after = 0;
  bool again = false;
};

Round run_round(const bench::HeadlessApp& app, int connections) {
  Round r;
  const auto port = desktop::testing::port_of(app.address());
  const desktop::testing::BridgeClient::Options good{port, "/bridge?token=" + desktop::testing::token_of(app.address()),
                                                      "http://127.0.0.1:" + std::to_string(port),
                                                      std::chrono::milliseconds(10000)};
  {
    std::vector<std::unique_ptr<desktop::testing::BridgeClient>> held;
    for (int i = 0; i < connections; ++i) {
      auto c = desktop::testing::BridgeClient::connect(good);
      if (c) {
        ++r.let_in;
        held.push_back(std::move(c).value());
      } else if (c.error() == 503) {
        ++r.refused_503;
      } else {
        ++r.failed;
      }
      if (i % 500 == 0) r.peak = std::max(r.peak, app.rss_mb());
    }
    std::this_thread::sleep_for(500ms);
    r.peak = std::max(r.peak, app.rss_mb());
  }
  std::this_thread::sleep_for(10s);
  r.after = app.rss_mb();
  auto again = app.connect(std::chrono::seconds(10));
  r.again = again && again->invoke(1, "list_profiles", kListArgs).has_value();
  return r;
}

}  // namespace

int main() {
  if (!kExe) {
    std::puts("no brindlecrest executable was built");
    return 1;
  }
  // The held connections need a descriptor each here.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const int connections = bench::setting("BENCH_CONNECTIONS", 10000);
  const int rounds = bench::setting("BENCH_ROUNDS", 3);
  const std::size_t bound = desktop::BridgeOptions{}.max_connections;
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");  // its output goes there
  bench::HeadlessApp app(kExe, dir.path() / "data", {.start_limit = std::chrono::seconds(60)});
  if (!app.started()) {
    std::puts("the application did not start");
    return 1;
  }
  if (auto first = app.connect(std::chrono::seconds(30)); !first || !first->invoke(1, "list_profiles", kListArgs)) {
    std::puts("the bridge did not answer");
    return 1;
  }
  std::this_thread::sleep_for(2s);  // start-up's own work settles
  const double idle = app.settled_rss_mb(2s, 20s);
  fmt::print("back end {}\nidle {:.0f} MB; {} rounds of {} connections, the bound {}\n", kExe, idle, rounds,
             connections, bound);
  bool all = true;
  std::vector<Round> done;
  for (int i = 0; i < rounds; ++i) {
    auto r = run_round(app, connections);
    fmt::print("round {}: {} let in, {} refused with 503, {} failed; peak {:.0f} MB, 10 s after they closed {:.0f} MB; "
               "a front end {} afterwards\n",
               i + 1, r.let_in, r.refused_503, r.failed, r.peak, r.after, r.again ? "let in and answered" : "NOT ANSWERED");
    done.push_back(r);
  }
  for (std::size_t i = 0; i < done.size(); ++i) {
    const auto& r = done[i];
    const bool bound_met = static_cast<std::size_t>(r.let_in) <= bound && r.let_in + r.refused_503 == connections;
    const bool after_met = r.after - idle <= kAfterGoalMb;
    all = all && bound_met && after_met && r.again;
    fmt::print("goal connections let in at once, round {}: {} of {}, the rest refused with 503 (goal <= {}) {}\n",
               i + 1, r.let_in, connections, bound, bound_met ? "met" : "MISSED");
    fmt::print("goal memory above idle 10 s after they closed, round {}: {:.0f} MB (goal <= {:.0f} MB) {}\n", i + 1,
               r.after - idle, kAfterGoalMb, after_met ? "met" : "MISSED");
    fmt::print("goal a front end let in and answered after they closed, round {}: {} (goal yes) {}\n", i + 1,
               r.again ? "yes" : "no", r.again ? "met" : "MISSED");
  }
  fmt::print("all goals {}\n", all ? "met" : "MISSED");
  return 0;
}
