// 1,000 short scripted runs on 10 profiles through the run service, on a real SQLite file in a
// temporary folder: each run is stored, takes its profile's lease, journals three steps, records
// its end and gives the lease back. The same runs without profiles (no lease) are timed beside
// them. The last line gives runs and journal events per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/run_service.hpp"
#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/async/waiter.hpp"
#include "storage/database.hpp"
#include "storage/profile_repo.hpp"

namespace app = brindlecrest::app;
namespace async = brindlecrest::core::async;
namespace bs = brindlecrest::storage;
namespace proto = brindlecrest::proto;
using boost::asio::awaitable;

namespace {

constexpr int kProfiles = 10;
constexpr int kRuns = 1000;
constexpr int kSteps = 3;

template <class R>
void check(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
}

app::RunWorker scripted(app::RunService& service, std::string workflow_id) {
  return [&service, workflow_id](std::string run_id, async::CancellationToken) -> awaitable<app::RunOutcome> {
    namespace p = bs::run_payload;
    for (int i = 0; i < kSteps; ++i) {
      const std::string step = "step-" + std::to_string(i);
      auto started = service.append_run_event(run_id, workflow_id, std::nullopt,
                                              bs::RunEventPayload{p::StepStarted{step, "Reload"}});
      if (!started) co_return brindlecrest::core::Err(app::RunFailure{started.error().display()});
      auto done = service.append_run_event(run_id, workflow_id, std::nullopt,
                                           bs::RunEventPayload{p::StepCompleted{step, 0, std::nullopt}});
      if (!done) co_return brindlecrest::core::Err(app::RunFailure{done.error().display()});
    }
    co_return static_cast<std::uint64_t>(kSteps);
  };
}

// One lane per profile: its runs one after another, each started once the previous one has
// left the active map (and so given its lease back).
awaitable<int> lane(app::RunService& service, std::string prefix, std::optional<std::string> profile, int runs) {
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    app::RunStart start;
    start.run_id = prefix + "-" + std::to_string(i);
    start.workflow_id = "wf";
    start.profile_id = profile;
    const std::string id = start.run_id;
    auto started = co_await service.start_run_with_worker(std::move(start), scripted(service, "wf"));
    if (!started) {
      std::fprintf(stderr, "start %s: %s\n", id.c_str(), started.error().display().c_str());
      ++failed;
      continue;
    }
    while (service.active_runs()->contains(id)) co_await async::sleep_for(std::chrono::microseconds(50));
  }
  co_return failed;
}

struct Figures {
  double seconds = 0;
  std::int64_t events = 0;
};

Figures measure(async::Runtime& rt, app::RunService& service, bs::Database& db, const std::string& tag,
                bool with_profiles) {
  auto count_events = [&] {
    auto conn = db.connection();
    check(conn, "connection");
    auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM run_events");
    check(stmt, "prepare");
    auto n = bs::query_one(*stmt, bs::one_int);
    check(n, "count");
    return *n;
  };
  const auto events_before = count_events();
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<async::Task<int>> lanes;
  for (int p = 0; p < kProfiles; ++p) {
    std::optional<std::string> profile;
    if (with_profiles) profile = "profile-" + std::to_string(p);
    lanes.push_back(rt.spawn(lane(service, tag + std::to_string(p), profile, kRuns / kProfiles)));
  }
  int failed = 0;
  for (auto& l : lanes) {
    auto r = l.join_blocking();
    failed += r ? *r : kRuns;
  }
  // The last run's task may still be giving its lease back.
  while (!service.list_active_runs().empty()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed) {
    std::fprintf(stderr, "%d runs failed to start\n", failed);
    std::exit(1);
  }
  return Figures{seconds, count_events() - events_before};
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "runs-bench-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(tmpl.data());
  {
    auto db = bs::Database::for_file(dir / "brindlecrest.db");
    check(db.init_schema(), "schema");
    async::Runtime rt(async::RuntimeOptions{.worker_threads = 4, .blocking_threads = 16, .name = "bench"});
    app::RunService service(db, dir / "artifacts");

    proto::WorkflowDefinition w;
    w.id = proto::WorkflowId("wf");
    w.name = "Bench";
    w.nodes = {proto::WorkflowNode{proto::StepId("s"), {}, {}, proto::NodeKind{proto::NodeKind::Start{}}},
               proto::WorkflowNode{proto::StepId("r"), {}, {}, proto::NodeKind{proto::NodeKind::Reload{}}}};
    w.edges = {
        proto::WorkflowEdge{proto::EdgeId("e"), proto::StepId("s"), proto::StepId("r"), proto::EdgeCondition::Always}};
    check(service.save_workflow(w, app::WorkflowMetadata{"Bench", "", "", "", ""}), "save workflow");
    bs::ProfileRepository profiles(db);
    for (int p = 0; p < kProfiles; ++p) {
      bs::ProfileRecord r;
      r.id = "profile-" + std::to_string(p);
      r.name = "Profile " + std::to_string(p);
      check(profiles.save_profile(r), "save profile");
    }

    const Figures leased = measure(rt, service, db, "leased", true);
    const Figures plain = measure(rt, service, db, "plain", false);
    auto report = [](const char* what, const Figures& f) {
      std::printf("%-24s %5d runs in %7.3f s: %8.1f runs/s, %9.1f journal events/s (%lld events)\n", what, kRuns,
                  f.seconds, kRuns / f.seconds, static_cast<double>(f.events) / f.seconds,
                  static_cast<long long>(f.events));
    };
    report("runs on 10 profiles", leased);
    report("runs without profiles", plain);
    std::printf(
        "runs: %.1f runs/s and %.1f journal events/s on 10 leased profiles (%.2fx the time of runs without "
        "profiles)\n",
        kRuns / leased.seconds, static_cast<double>(leased.events) / leased.seconds, leased.seconds / plain.seconds);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
